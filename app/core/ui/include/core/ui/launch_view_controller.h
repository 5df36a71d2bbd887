#pragma once
// The launch screen: the picture shipped with the app on the very first start ("kFirstLaunch"
// absent, then "YES"), afterwards the start picture the web service supplied ("kLaunch.png" in
// the start-picture folder; nothing when there is none). "kFirstLaunch" becomes "NO" from the
// second start on. The stored picture is read off the GUI thread and shows once read.
#include <QLabel>
#include <QPointer>

#include "core/ui/analytics_screen.h"
namespace platform {
class UserDefaults;
}

namespace kx::app {

class KXLaunchViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    // Reads `defaults` and the start-picture folder `launchImagePath`.
    KXLaunchViewController(platform::UserDefaults& defaults, const QString& launchImagePath,
                           QWidget* parent = nullptr);

    QLabel* launchImageView() const { return launchImageView_; }

signals:
    // The stored start picture was read (`shown`) or found missing, unreadable or too large.
    void launchImageRead(bool shown);

protected:
    void viewDidLoad() override;

private:
    platform::UserDefaults& defaults_;
    QString launchImagePath_;
    QPointer<QLabel> launchImageView_;
};

}  // namespace kx::app
