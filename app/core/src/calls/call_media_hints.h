#pragma once
// The media hints callers send ahead of their call requests (video or voice), kept by the caller's
// full address until its call comes. Anyone on the server may send them, from as many resources as
// it signs in: each sender's account keeps at most a few (its latest; a newer one of its own takes
// the place of its oldest), and at most `kMaxSenders` accounts are kept (a new one takes the place
// of the account heard from longest ago). So one sender's flood only ever drops its own hints,
// never another caller's.
#include <QString>
#include <cstdint>
#include <map>

namespace kx::app::im {

class CallMediaHints {
public:
    static constexpr std::size_t kMaxPerSender = 4;
    static constexpr std::size_t kMaxSenders = 64;

    // `from`: the sender's full address as the server wrote it.
    void note(const QString& from, bool video);
    // The hint of `from`, forgotten as it is taken (none: a voice call).
    bool take(const QString& from);
    void clear() { senders_.clear(); }

    // For tests: how many hints are kept.
    std::size_t size() const;

private:
    struct Hint {
        bool video = false;
        std::uint64_t order = 0;  // when it came, among all hints
    };
    // By the sender's account (case folded), then by its resource.
    std::map<QString, std::map<QString, Hint>> senders_;
    std::uint64_t next_ = 0;
};

}  // namespace kx::app::im
