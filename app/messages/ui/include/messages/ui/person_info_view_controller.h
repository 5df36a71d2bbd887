#pragma once
// The profile page `KXPersonInfoViewController`: five rows (avatar, name, phone, department,
// position). The user's own page ("pushType" 0) reloads the record with "GetUserInfo" each time
// it appears and keeps the session's user in step (a reply without a record keeps the old one);
// its avatar row changes the picture (sent inline as Base64 with "UpdateProfile", then fetched
// again), rows 1, 3 and 4 open the field editor, and "修改密码" opens the password change.
// A field the editor changed shows as the service took it at once, on the page and in the
// session's user, so that a later change (the avatar's) never sends the value from before it
// back. A reload that fails says nothing, unless a change was
// made since the record was fetched (the field editor's or the avatar's): then the page says
// that the change was saved and the record could not be fetched again
// (kProfileReloadFailedText).
// Another user's page ("pushType" 1) shows the record it was handed; its phone row dials.
#include <QLabel>
#include <QList>
#include <memory>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"

namespace platform {
class AvatarView;
class ImagePicker;
}  // namespace platform

namespace kx::app {

class KXPersonInfoViewController : public KXAnalyticsScreen {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<kx::app::KXUserInfo> userInfo READ userInfo WRITE setUserInfo)
    Q_PROPERTY(int pushType READ pushType WRITE setPushType)
public:
    explicit KXPersonInfoViewController(const KXAppContext& context, QWidget* parent = nullptr);

    std::shared_ptr<KXUserInfo> userInfo() const { return userInfo_; }
    void setUserInfo(std::shared_ptr<KXUserInfo> user);
    int pushType() const { return pushType_; }
    void setPushType(int type) { pushType_ = type; }
    int editType() const { return editType_; }

    // The rows' titles and values as shown, and whether each shows the disclosure indicator.
    QString rowTitle(int row) const;
    QString rowValue(int row) const;
    bool rowHasIndicator(int row) const;
    platform::AvatarView* headImageView() const { return headImageView_; }

    void didSelectRow(int row);
    // The action sheet's buttons: 0 camera, 1 photo library, 2 cancel.
    void actionSheetClicked(int index);
    // A picked (square-cropped) avatar: shown at once and sent once encoded off the GUI thread.
    void setPickedAvatar(const QImage& image);
    void getUserInfo();

signals:
    void messageShown(const QString& text);
    void userInfoReloaded();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    void reloadRows();
    // "GetUserInfo" failed, or its reply cannot be read (`description`): the record stays.
    void reloadFailed(const QString& description);
    // The field editor's change the service took: the page's record holds it from now on.
    void takeChange(const QString& nickName, const QString& department, const QString& position);
    // Sends "UpdateProfile" with the encoded avatar.
    void updateAvatar(const QString& imageFile);
    KXAppContext context_;
    std::shared_ptr<KXUserInfo> userInfo_;
    int pushType_ = 0;
    int editType_ = 0;
    platform::AvatarView* headImageView_ = nullptr;
    platform::ImagePicker* imagePickerController_ = nullptr;
    QList<QLabel*> titles_;
    QList<QLabel*> values_;
    QList<QLabel*> indicators_;
    QImage pickerImage_;
    // A change the service took since the record was fetched.
    bool changedSinceFetched_ = false;
};

}  // namespace kx::app
