#include "core/store_tree_loader.h"

#include "core/app_manager.h"
#include "core/store_tree_replies.h"
#include "core/web_request.h"

namespace {

KXWebOperation treeOperation(const char* name, const QString& user, const QString& key,
                             bool credentials, KXSoapParameters parameters = {}) {
    KXWebOperation op;
    op.name = QLatin1String(name);
    op.parameters = std::move(parameters);
    if (credentials) op.credentials = KXSoapCredentials{user, key};
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

}  // namespace

KXStoreTreeLoader::KXStoreTreeLoader(KXAppManager& session, KXStoreTreeHooks hooks)
    : session_(session), hooks_(std::move(hooks)) {}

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
    KXWebRequest::send(
        treeOperation("GetGroupList", loginName, loginPass, true),
        [self, mode, block = std::move(block)](const KXReplyDocument& reply) {
            auto root = std::make_shared<KXGroupNode>();
            root->groupArray = readGroupList(reply);
            self->groupNode_ = root;
            self->session_.groupNode = root;
            self->overlay(mode, 0.5);
            self->getDeviceList(mode);
            if (block) block();
        },
        [self](const QString& description) { self->fail(description); });
}

void KXStoreTreeLoader::getDeviceList(int mode) {
    auto self = shared_from_this();
    KXWebRequest::send(
        treeOperation("GetDeviceList", loginName, loginPass, true),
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
    KXWebRequest::send(
        treeOperation("GetDeviceTransferConfig", loginName, loginPass, false,
                      {{QStringLiteral("deviceID"), QString::number(-1)}}),
        [self, mode](const KXReplyDocument& reply) {
            if (self->groupNode_)
                joinTransferConfigs(self->groupNode_->allDevicesArray, readTransferConfigs(reply));
            self->getTransferServiceInfo(mode);
        },
        [self](const QString& description) { self->fail(description); });
}

void KXStoreTreeLoader::getTransferServiceInfo(int mode) {
    auto self = shared_from_this();
    KXWebRequest::send(
        treeOperation("GetTransferServiceInfoEx", loginName, loginPass, true),
        [self, mode](const KXReplyDocument& reply) {
            if (self->groupNode_)
                joinTransferServices(self->groupNode_->allDevicesArray,
                                     readTransferServices(reply));
            if (self->hooks_.continueChain) self->hooks_.continueChain(mode);
            self->overlay(mode, 0.9);
        },
        [self](const QString& description) { self->fail(description); });
}
