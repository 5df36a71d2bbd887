#include "core/store_tree_loader.h"

#include "core/app_manager.h"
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

void KXStoreTreeLoader::getGroupList(int mode, std::function<void()> block) {
    auto self = shared_from_this();
    web_.send(
        treeOperation("GetGroupList", session_.credentials(), true), owner_,
        [self, mode, block = std::move(block)](const KXReplyDocument& reply) {
            auto root = std::make_shared<KXGroupNode>();
            root->groupArray = readGroupList(reply);
            self->groupNode_ = root;
            self->session_.setGroupNode(root);
            self->overlay(mode, 0.5);
            self->getDeviceList(mode);
            if (block) block();
        },
        [self](const QString& description) { self->fail(description); });
}

void KXStoreTreeLoader::getDeviceList(int mode) {
    auto self = shared_from_this();
    web_.send(
        treeOperation("GetDeviceList", session_.credentials(), true), owner_,
        [self, mode](const KXReplyDocument& reply) {
            // Without a root (a step called on its own) the records have nowhere to go.
            if (self->groupNode_) self->groupNode_->setAllDevices(readDeviceList(reply));
            self->getDeviceTransferConfig(mode);
            self->overlay(mode, 0.8);
        },
        [self](const QString& description) { self->fail(description); });
}

void KXStoreTreeLoader::getDeviceTransferConfig(int mode) {
    auto self = shared_from_this();
    web_.send(
        treeOperation("GetDeviceTransferConfig", session_.credentials(), false,
                      {{QStringLiteral("deviceID"), QString::number(-1)}}),
        owner_,
        [self, mode](const KXReplyDocument& reply) {
            if (self->groupNode_)
                joinTransferConfigs(self->groupNode_->allDevicesArray, readTransferConfigs(reply));
            self->getTransferServiceInfo(mode);
        },
        [self](const QString& description) { self->fail(description); });
}

void KXStoreTreeLoader::getTransferServiceInfo(int mode) {
    auto self = shared_from_this();
    web_.send(
        treeOperation("GetTransferServiceInfoEx", session_.credentials(), true), owner_,
        [self, mode](const KXReplyDocument& reply) {
            if (self->groupNode_)
                joinTransferServices(self->groupNode_->allDevicesArray,
                                     readTransferServices(reply));
            if (self->hooks_.continueChain) self->hooks_.continueChain(mode);
            self->overlay(mode, 0.9);
        },
        [self](const QString& description) { self->fail(description); });
}

}  // namespace kx::app
