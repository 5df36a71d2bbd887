#pragma once
// The media hints callers send ahead of their call requests (video or voice), kept by the caller's
// full address until its call comes. Anyone on the server may send them, from as many resources and
// accounts as it signs in: each sender's account keeps at most a few (its latest; a newer one of
// its own takes the place of its oldest), and at most `kMaxSenders` accounts are kept (a new one
// takes the place of the account heard from longest ago), the user's contacts apart from everyone
// else. So one sender's flood only ever drops its own hints, and a flood of any number of
// strangers' accounts never a contact's, whose video call rings as one.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace kx::app::im {

class CallMediaHints {
public:
    static constexpr std::size_t kMaxPerSender = 4;
    static constexpr std::size_t kMaxSenders = 64;

    // `isContact(bareJid)`: whether the account is one of the user's contacts (none until set).
    void setContacts(std::function<bool(const QString& bareJid)> isContact);

    // `from`: the sender's full address as the server wrote it.
    void note(const QString& from, bool video);
    // The hint of `from`, forgotten as it is taken (none: a voice call).
    bool take(const QString& from);
    void clear();

    // For tests: how many hints are kept.
    std::size_t size() const;

private:
    struct Hint {
        bool video = false;
        std::uint64_t order = 0;  // when it came, among all hints
    };
    // By the sender's account (case folded), then by its resource.
    using Senders = std::map<QString, std::map<QString, Hint>>;
    void note(Senders& senders, const QString& account, const QString& resource, bool video);
    static std::optional<bool> take(Senders& senders, const QString& account,
                                    const QString& resource);

    std::function<bool(const QString&)> isContact_;
    Senders contacts_;
    Senders others_;
    std::uint64_t next_ = 0;
};

}  // namespace kx::app::im
