#pragma once
// The device gateway's search of the local network for cameras (broadcast and multicast at
// once), as the sound-wave set-up uses it to find a camera that has just joined the Wi-Fi
// network. Each device that answers is announced by `deviceFound` on the thread the search
// belongs to (the GUI thread for a screen's), never on the device side's own threads.
//
// The calls open, use and close local sockets only; none waits for a device. Stopping (also by
// destruction) waits at most for an answer being handed over at that moment, and no answer is
// announced after it. The search is an object of its own so that a screen can be given a
// stand-in in tests.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace kx::app {

// One device that answered a search.
struct KXLanDevice {
    QString sn;
    QString ip;
    int port = 0;
    QString key;  // the device's key, as it answered
    QString name;

    // The five texts a found camera is kept as: serial number, address, port in decimal, key
    // and name.
    QStringList texts() const;
};

class KXLanSearch : public QObject {
    Q_OBJECT
public:
    explicit KXLanSearch(QObject* parent = nullptr);
    ~KXLanSearch() override;

    // Opens the search. 0, or the call interface's code (0x40B0000D: the local network is
    // unknown; a failure when the device side was not started). Starting a running search
    // does nothing and answers 0.
    virtual int start();
    // Sends one search round (the device side repeats broadcasts by itself). 0, or the call
    // interface's code (-1 when not running).
    virtual int send();
    // Ends the search; harmless when not running.
    virtual void stop();
    virtual bool isRunning() const;

signals:
    void deviceFound(const kx::app::KXLanDevice& device);

private:
    struct Relay;
    std::unique_ptr<Relay> relay_;
    void* handle_ = nullptr;
};

}  // namespace kx::app

Q_DECLARE_METATYPE(kx::app::KXLanDevice)
