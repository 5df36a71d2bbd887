#pragma once
// Loads the session's store tree with four operations run one after the other: "GetGroupList"
// (a new root with the areas and stores), "GetDeviceList" (the device records),
// "GetDeviceTransferConfig" (each device's relay choice) and "GetTransferServiceInfoEx" (the
// relay services), then hands on to the rest of the bootstrap chain (contacts and templates).
// Mode 1 is the sign-in chain (the progress overlay rises; the new root goes into the session at
// once and fills step by step), mode 0 a reload (the overlay is dismissed; the tree shown stays
// until the whole reload has come, and only then does the new root take its place, so a failed
// step never leaves stores without their cameras). The sign-in screen drives it; the screens
// that add a store or a device reload with a loader of their own.
//
// What the user sees goes through hooks, so that the loader knows no widget. A pending step
// keeps its loader alive (make it with std::make_shared); its requests belong to the loader's
// owner and end with it, and the handlers run on the main thread. The operations with the
// credentials header send the session's.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/group_node.h"

namespace kx::app {

class KXAppManager;
class KXWebServiceClient;

// What a reload says when a step's reply cannot be read (empty, not XML, broken, or without
// its result): the tree shown stays. At sign-in such a reply fails the chain with
// unreadableReplyText() (request_failure.h).
inline constexpr const char* kTreeRefreshFailedText = "门店列表刷新失败";

struct KXStoreTreeHooks {
    // Mode 1: the blocking progress overlay moves to `fraction`.
    std::function<void(double fraction)> progress;
    // Mode 0: whatever overlay shows is dismissed.
    std::function<void()> dismissOverlay;
    // A transport failure: its description in an error overlay that blocks touches.
    std::function<void(const QString& description)> failure;
    // After the last step: the contacts and templates steps start with the mode.
    std::function<void(int mode)> continueChain;
};

class KXStoreTreeLoader : public std::enable_shared_from_this<KXStoreTreeLoader> {
public:
    // `owner` owns the requests (and ends them when it goes).
    KXStoreTreeLoader(KXAppManager& session, KXWebServiceClient& web, QObject* owner,
                      KXStoreTreeHooks hooks);

    // The root being loaded (the one the last group list made).
    std::shared_ptr<KXGroupNode> groupNode() const { return groupNode_; }

    // Step 1, the entry of both uses. `block` runs right after step 2 has started (before the
    // device records exist); not at all when the group list fails. A step's reply that cannot be
    // read is a failure (a reload's kTreeRefreshFailedText, a sign-in's unreadableReplyText());
    // a genuine empty list is a list. After any failure of a reload the session keeps the tree
    // it shows.
    void getGroupList(int mode, std::function<void()> block = {});
    void getDeviceList(int mode);
    void getDeviceTransferConfig(int mode);
    void getTransferServiceInfo(int mode);

private:
    void fail(const QString& description) const;
    void overlay(int mode, double fraction) const;
    // The root being loaded becomes the session's.
    void showRoot();
    // True for a step's reply that cannot be read: not read whole, or without its result.
    static bool unreadable(bool wellFormed, bool withResult);
    // What such a reply ends the chain with (the hooks' failure).
    std::function<void()> unreadableReply(int mode) const;

    KXAppManager& session_;
    KXWebServiceClient& web_;
    QObject* owner_;
    KXStoreTreeHooks hooks_;
    std::shared_ptr<KXGroupNode> groupNode_;
};

}  // namespace kx::app
