#pragma once
// A storyboard as a registry in code: scene identifiers name factories of screens, and segues
// name a move from a source scene to a destination scene (push, present, or an action of the
// segue's own). A screen runs a segue with `Screen::performSegue`.
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

class Screen;

struct StoryboardSegue {
    QString identifier;
    Screen* source = nullptr;
    // The new screen, owned by the segue until it is shown; null for a segue without one.
    Screen* destination() const { return destination_.get(); }

    std::unique_ptr<Screen> destination_;
};

class Storyboard : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<Screen>()>;
    enum class SegueKind { Push, Present, Custom };
    using SegueAction = std::function<void(StoryboardSegue&)>;

    explicit Storyboard(QString name, QObject* parent = nullptr);
    ~Storyboard() override;

    QString name() const { return name_; }

    void addScene(const QString& id, Factory factory);
    bool hasScene(const QString& id) const { return scenes_.contains(id); }
    // The scene marked initial (the first added unless set).
    void setInitialScene(const QString& id) { initial_ = id; }

    // A new screen of scene `id`, knowing its storyboard and scene; null (and a warning) for an
    // unknown id.
    std::unique_ptr<Screen> instantiate(const QString& id);
    std::unique_ptr<Screen> instantiateInitial() { return instantiate(initial_); }
    template <class T>
    std::unique_ptr<T> instantiateAs(const QString& id) {
        auto screen = instantiate(id);
        if (auto* typed = dynamic_cast<T*>(screen.get())) {
            screen.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }

    // A segue from scene `sourceScene` (empty: from any scene). Push and present make the
    // destination from `destinationScene`; a custom segue runs `action` after the preparation
    // (with a destination when `destinationScene` is given).
    void addSegue(const QString& sourceScene, const QString& identifier, SegueKind kind,
                  const QString& destinationScene, SegueAction action = {});

    // Runs a segue from `source`: see `Screen::performSegue`.
    bool perform(Screen* source, const QString& identifier, QObject* sender);

private:
    struct Segue {
        SegueKind kind;
        QString destination;
        SegueAction action;
    };
    const Segue* findSegue(const QString& sourceScene, const QString& identifier) const;

    QString name_;
    QString initial_;
    QHash<QString, Factory> scenes_;
    QHash<QString, Segue> segues_;  // keyed by source scene + '\n' + identifier
};

}  // namespace platform
