#include "core/store_tree_loader.h"

#include "core/app_manager.h"
#include "core/off_main_reply.h"
#include "core/request_failure.h"
#include "core/store_tree_replies.h"
#include "core/web_service_client.h"

namespace kx::app {

namespace {

KXWebOperation treeOperation(const char* name, const KXSoapCredentials& signedIn, bool credentials,
                             KXSoapParameters parameters = {}) {
    KXWebOperation op;
    op.name = QLatin1String(name);
    op.parameters = std::move(parameters);
    if (credentials) op.credentials = signedIn;
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

}  // namespace

KXStoreTreeLoader::KXStoreTreeLoader(KXAppManager& session, KXWebServiceClient& web, QObject* owner,
                                     KXStoreTreeHooks hooks)
    : session_(session), web_(web), owner_(owner), hooks_(std::move(hooks)) {}

void KXStoreTreeLoader::fail(const QString& description) const {
    if (hooks_.failure) hooks_.failure(description);
}

void KXStoreTreeLoader::overlay(int mode, double fraction) const {
    if (mode == 1) {
        if (hooks_.progress) hooks_.progress(fraction);
    } else if (mode == 0) {
        if (hooks_.dismissOverlay) hooks_.dismissOverlay();
    }
}

// Each step's reply is read off the main thread (the largest account's device list is tens of
// megabytes); what the step changes in the session is then done on the main thread in one go.
// What a step made off the main thread and no longer needs is let go of off the main thread
// too: freeing a large block there also tidies the allocator's many small free blocks of the
// reading, which would stall the main thread for a tenth of a second.

void KXStoreTreeLoader::showRoot() {
    // The root replaced may hold a whole company: it is let go of elsewhere.
    std::shared_ptr<const void> previous = session_.groupNode();
    session_.setGroupNode(groupNode_);
    releaseOffMain({std::move(previous)});
}

void KXStoreTreeLoader::getGroupList(int mode, std::function<void()> block) {
    auto self = shared_from_this();
    auto nodes = std::make_shared<KXTreeReplyRecords<KXGroupNode>>();
    sendReadingItemsOffMain(
        web_, treeOperation("GetGroupList", session_.credentials(), true), owner_,
        [nodes](KXXmlNode item) { nodes->add(item); },
        [self, mode, block = std::move(block), nodes]() -> KXItemsRead {
            return [self, mode, block, nodes](bool wellFormed, bool withResult) -> KXMainStep {
                auto read = wellFormed ? nodes->take() : QList<std::shared_ptr<KXGroupNode>>();
                if (unreadable(wellFormed, withResult) || !nodes->readable())
                    return self->unreadableReply(mode);
                return [self, mode, block, read = std::move(read)] {
                    auto root = std::make_shared<KXGroupNode>();
                    root->groupArray = read;
                    self->groupNode_ = root;
                    // Sign-in fills the session's root step by step; a reload shows its root
                    // only once every step has come (getTransferServiceInfo).
                    if (mode != 0) self->showRoot();
                    self->overlay(mode, 0.5);
                    self->getDeviceList(mode);
                    if (block) block();
                };
            };
        },
        [self](const QString& description) { self->fail(description); });
}

bool KXStoreTreeLoader::unreadable(bool wellFormed, bool withResult) {
    // An empty, broken or result-less reply is no company without stores, devices or relays:
    // only a reply read whole, with its result, gives a list (an empty one too). A result whose
    // items hold none of their kind's fields is unreadable too (KXTreeReplyRecords::readable).
    return !wellFormed || !withResult;
}

KXMainStep KXStoreTreeLoader::unreadableReply(int mode) const {
    auto self = shared_from_this();
    // A reload keeps the tree shown and says so; a sign-in fails as with a failed request.
    const QString text =
        mode == 0 ? QString::fromUtf8(kTreeRefreshFailedText) : unreadableReplyText();
    return [self, text] { self->fail(text); };
}

void KXStoreTreeLoader::getDeviceList(int mode) {
    auto self = shared_from_this();
    auto devices = std::make_shared<KXTreeReplyRecords<KXDeviceInfo>>();
    sendReadingItemsOffMain(
        web_, treeOperation("GetDeviceList", session_.credentials(), true), owner_,
        [devices](KXXmlNode item) { devices->add(item); },
        [self, mode, devices]() -> KXItemsRead {
            return [self, mode, devices](bool wellFormed, bool withResult) -> KXMainStep {
                auto read = wellFormed ? devices->take() : QList<std::shared_ptr<KXDeviceInfo>>();
                if (unreadable(wellFormed, withResult) || !devices->readable())
                    return self->unreadableReply(mode);
                return [self, mode, read = std::move(read)] {
                    // Without a root (a step called on its own) the records have nowhere to go.
                    if (self->groupNode_) self->groupNode_->setAllDevices(read);
                    self->getDeviceTransferConfig(mode);
                    self->overlay(mode, 0.8);
                };
            };
        },
        [self](const QString& description) { self->fail(description); });
}

void KXStoreTreeLoader::getDeviceTransferConfig(int mode) {
    auto self = shared_from_this();
    auto configs = std::make_shared<KXTreeReplyRecords<KXDeviceTransferConfig>>();
    sendReadingItemsOffMain(
        web_,
        treeOperation("GetDeviceTransferConfig", session_.credentials(), false,
                      {{QStringLiteral("deviceID"), QString::number(-1)}}),
        owner_, [configs](KXXmlNode item) { configs->add(item); },
        [self, mode, configs]() -> KXItemsRead {
            // The devices as they are when the reply has come; the join goes to these records.
            auto root = self->groupNode_;
            auto devices = root ? root->allDevicesArray : QList<std::shared_ptr<KXDeviceInfo>>();
            auto ids = deviceIdsOf(devices);
            return [self, mode, root, devices, ids = std::move(ids), configs](
                       bool wellFormed, bool withResult) -> KXMainStep {
                auto read =
                    wellFormed ? configs->take() : QList<std::shared_ptr<KXDeviceTransferConfig>>();
                if (unreadable(wellFormed, withResult) || !configs->readable())
                    return self->unreadableReply(mode);
                auto join = readyTransferConfigJoin(devices, read, transferConfigJoin(ids, read));
                return [self, mode, root, devices, read = std::move(read),
                        join = std::move(join)]() mutable {
                    if (root) applyReadyJoin(join);
                    // What the devices held, and what the step made, go elsewhere.
                    releaseOffMain({std::make_shared<const decltype(read)>(std::move(read)),
                                    std::make_shared<const decltype(join)>(std::move(join))});
                    self->getTransferServiceInfo(mode);
                };
            };
        },
        [self](const QString& description) { self->fail(description); });
}

void KXStoreTreeLoader::getTransferServiceInfo(int mode) {
    auto self = shared_from_this();
    auto services = std::make_shared<KXTreeReplyRecords<KXTransferServiceInfo>>();
    sendReadingItemsOffMain(
        web_, treeOperation("GetTransferServiceInfoEx", session_.credentials(), true), owner_,
        [services](KXXmlNode item) { services->add(item); },
        [self, mode, services]() -> KXItemsRead {
            auto root = self->groupNode_;
            auto devices = root ? root->allDevicesArray : QList<std::shared_ptr<KXDeviceInfo>>();
            auto ids = serviceIdsOf(devices);
            return [self, mode, root, devices, ids = std::move(ids), services](
                       bool wellFormed, bool withResult) -> KXMainStep {
                auto read =
                    wellFormed ? services->take() : QList<std::shared_ptr<KXTransferServiceInfo>>();
                if (unreadable(wellFormed, withResult) || !services->readable())
                    return self->unreadableReply(mode);
                auto join = readyTransferServiceJoin(devices, read, transferServiceJoin(ids, read));
                return [self, mode, root, devices, read = std::move(read),
                        join = std::move(join)]() mutable {
                    if (root) applyReadyJoin(join);
                    // The whole reload has come: its tree takes the place of the one shown.
                    if (mode == 0 && root && root == self->groupNode_) self->showRoot();
                    releaseOffMain({std::make_shared<const decltype(read)>(std::move(read)),
                                    std::make_shared<const decltype(join)>(std::move(join))});
                    if (self->hooks_.continueChain) self->hooks_.continueChain(mode);
                    self->overlay(mode, 0.9);
                };
            };
        },
        [self](const QString& description) { self->fail(description); });
}

}  // namespace kx::app
