/*
 * Keeps a registry of screen factories and of the named transitions between them, and runs a
 * transition on request. perform() looks the segue up, builds the destination through
 * instantiate(), lets the source screen prepare, and then pushes the new screen, presents it or
 * runs a custom action. Until that last step the segue object owns the new screen, so an early
 * return destroys it.
 */
#include "platform/storyboard.h"

#include "platform/log.h"
#include "platform/navigation_controller.h"
#include "platform/screen.h"

namespace platform {

namespace {
QString segueKey(const QString& scene, const QString& id) {
    // The line break keeps the two parts apart: without it, "a" + "bc" and "ab" + "c" would give
    // the same key.
    return scene + QLatin1Char('\n') + id;
}
}  // namespace

Storyboard::Storyboard(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

Storyboard::~Storyboard() = default;

void Storyboard::addScene(const QString& id, Factory factory) {
    if (scenes_.isEmpty() && initial_.isEmpty()) initial_ = id;
    scenes_.insert(id, std::move(factory));
}

std::unique_ptr<Screen> Storyboard::instantiate(const QString& id) {
    auto it = scenes_.find(id);
    if (it == scenes_.end()) {
        qCWarning(kxPlatformLog) << "storyboard" << name_ << "has no scene" << id;
        return nullptr;
    }
    std::unique_ptr<Screen> screen = (*it)();
    if (screen) {
        screen->setStoryboard(this, id);
        // A screen that names itself keeps its name; the others are known by their scene.
        if (screen->objectName().isEmpty()) screen->setObjectName(id);
    }
    return screen;
}

void Storyboard::addSegue(const QString& sourceScene, const QString& identifier, SegueKind kind,
                          const QString& destinationScene, SegueAction action) {
    segues_.insert(segueKey(sourceScene, identifier),
                   Segue{kind, destinationScene, std::move(action)});
}

const Storyboard::Segue* Storyboard::findSegue(const QString& sourceScene,
                                               const QString& identifier) const {
    auto it = segues_.find(segueKey(sourceScene, identifier));
    // A segue filed under an empty scene serves as a fallback for scenes that have none of their
    // own by that name.
    if (it == segues_.end()) it = segues_.find(segueKey(QString(), identifier));
    return it == segues_.end() ? nullptr : &*it;
}

bool Storyboard::perform(Screen* source, const QString& identifier, QObject* sender) {
    const Segue* found = findSegue(source->sceneIdentifier(), identifier);
    if (!found) {
        qCWarning(kxPlatformLog) << "storyboard" << name_ << "scene" << source->sceneIdentifier()
                                 << "has no segue" << identifier;
        return false;
    }
    const Segue segue = *found;  // the preparation may add segues
    StoryboardSegue run{identifier, source, nullptr};
    if (!segue.destination.isEmpty()) {
        run.destination_ = instantiate(segue.destination);
        if (!run.destination_) return false;
    }
    // The destination exists by now, so the source can hand data to it before it is shown.
    source->prepareForSegue(run, sender);
    switch (segue.kind) {
        case SegueKind::Push: {
            // A source that is itself a navigation controller pushes onto its own stack; others
            // use the one they stand in.
            NavigationController* nav = qobject_cast<NavigationController*>(source);
            if (!nav) nav = source->navigationController();
            if (!nav || !run.destination_) {
                qCWarning(kxPlatformLog)
                    << "push segue" << identifier << "outside a navigation stack";
                return false;
            }
            nav->pushScreen(run.destination_.release(), true);
            return true;
        }
        case SegueKind::Present:
            if (!run.destination_) return false;
            source->present(run.destination_.release(), true);
            return true;
        case SegueKind::Custom:
            // A custom segue counts as performed even without an action. The destination is
            // destroyed with run unless the action takes it over.
            if (segue.action) segue.action(run);
            return true;
    }
    return false;
}

}  // namespace platform
