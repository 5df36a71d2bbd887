#pragma once
// The sound-wave Wi-Fi set-up: the network screen (the Wi-Fi name, prefilled with the network
// the machine is on, and its password) and the match screen, which plays the Wi-Fi text to the
// listening camera for 30 s and searches the local network for the camera once it has joined.
// A third screen only holds the text.
//
// Inputs: the network screen takes "groupInfo" (std::shared_ptr<KXGroupNode>); the match and
// play screens take "wifiInfo" (QString).
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <memory>

#include "core/app_context.h"
#include "core/device_gateway_lan_search.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "video/sound_wave_setup.h"

namespace platform {
class AudioDevice;
}

namespace kx::app {

class KXAddDeviceByAudioViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXAddDeviceByAudioViewController(const KXAppContext& context,
                                              QWidget* parent = nullptr);

    QLineEdit* wifiNameTextField() const { return wifiNameTextField_; }
    QLineEdit* wifiPassTextField() const { return wifiPassTextField_; }
    QPushButton* nextStepButton() const { return nextStepButton_; }

    // The Wi-Fi network the machine is on; null when none.
    static QString currentWifiSSID();
    void nextBtnPressed();

protected:
    void viewDidLoad() override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    void playIntroduceSound();

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupInfo_;
    QLineEdit* wifiNameTextField_ = nullptr;
    QLineEdit* wifiPassTextField_ = nullptr;
    QPushButton* nextStepButton_ = nullptr;
};

class KXAddDeviceMatchDeviceController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    // Null device: the default output.
    explicit KXAddDeviceMatchDeviceController(
        const KXAppContext& context, std::shared_ptr<platform::AudioDevice> device = nullptr,
        KXSoundWaveTiming timing = {}, QWidget* parent = nullptr);

    QPushButton* addDeviceButton() const { return addDeviceButton_; }
    QPushButton* btnReset() const { return btnReset_; }
    KXSoundWaveSetup& setup() { return setup_; }
    QString wifiInfo() const { return property("wifiInfo").toString(); }
    // The search of the local network (the device gateway's unless replaced, before the first
    // press).
    void setLanSearch(std::unique_ptr<KXLanSearch> search);
    KXLanSearch& lanSearch() const { return *lanSearch_; }
    // The cameras found so far, each as its five texts (serial number, address, port, key,
    // name), one per serial number, in the order they first answered.
    const QList<QStringList>& devSearchArray() const { return devSearchArray_; }

    void addBtnPressed(QPushButton* sender);
    void startAudioPlay();
    void addSearchWifiDevToArray(const KXLanDevice& device);

signals:
    // A camera that answered the search for the first time, as its five texts.
    void deviceFound(const QStringList& texts);

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    KXAppContext context_;
    KXSoundWaveSetup setup_;
    std::unique_ptr<KXLanSearch> lanSearch_;
    QList<QStringList> devSearchArray_;
    QPushButton* btnReset_ = nullptr;
    QPushButton* addDeviceButton_ = nullptr;
};

class KXAddDevicePlayAudioController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXAddDevicePlayAudioController(QWidget* parent = nullptr);
    QString wifiInfo() const { return property("wifiInfo").toString(); }
};

}  // namespace kx::app
