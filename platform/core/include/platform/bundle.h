#pragma once
// The app's bundle: the resources that ship inside the program (Qt's resource system, under
// ":/bundle"). A resource is found by its name and type, as the phone's main bundle finds it; a
// bundle inside it ("AlarmSounds" of type "bundle", the folder "AlarmSounds.bundle") is opened
// and searched the same way. Paths are Qt resource paths: QFile and the players read them.
#include <QString>
#include <optional>

namespace platform {

class Bundle {
public:
    static Bundle mainBundle();
    // Null when `path` is not a folder.
    static std::optional<Bundle> withPath(const QString& path);

    QString bundlePath() const { return path_; }
    // "<bundle>/<name>.<type>" (no dot for an empty type); null when there is no such file or
    // the name is empty or reaches outside the bundle.
    QString pathForResource(const QString& name, const QString& type) const;

private:
    explicit Bundle(QString path) : path_(std::move(path)) {}
    QString path_;
};

}  // namespace platform
