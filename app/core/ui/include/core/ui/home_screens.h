#pragma once
// The two homes the sign-in chain opens: the tab bar `KXHomeViewController` (full home) and the
// video-only menu `KXOnlyVideoMenuVC`. Here they are the screens the chain pushes, with their
// titles, the signed-in user's name and the back button hidden; their tabs and menus are filled
// by the screens that own them.
#include "core/ui/analytics_screen.h"

namespace kx::app {

class KXAppManager;

class KXHomeViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXHomeViewController(const KXAppManager& session, QWidget* parent = nullptr);

protected:
    void viewDidLoad() override;

private:
    const KXAppManager& session_;
};

class KXOnlyVideoMenuVC : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXOnlyVideoMenuVC(const KXAppManager& session, QWidget* parent = nullptr);

protected:
    void viewDidLoad() override;

private:
    const KXAppManager& session_;
};

}  // namespace kx::app
