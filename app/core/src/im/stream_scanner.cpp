#include "im/stream_scanner.h"

#include <algorithm>

namespace kx::app::im {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "xmlns" or "xmlns:..." (the start of the name, up to 8 bytes).
bool isNamespaceDeclaration(const QByteArray& name) {
    return name.startsWith("xmlns") && (name.size() == 5 || name.at(5) == ':');
}

// More start tags than this in a head are left out: a stanza needs a dozen.
constexpr int kMaxHeadTags = 32;

template <std::size_t N>
int indexIn(const char* const (&names)[N], const QByteArray& name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) return int(i);
    return -1;
}

bool isStanzaName(const QByteArray& name) {
    return name == "message" || name == "presence" || name == "iq";
}

}  // namespace

QByteArray stanzaNameIn(const QByteArray& head) {
    if (!head.startsWith('<')) return {};
    qsizetype end = 1;
    while (end < head.size() && !isSpace(head.at(end)) && head.at(end) != '>' &&
           head.at(end) != '/')
        ++end;
    if (end == head.size()) return {};  // cut inside the name
    const QByteArray name = head.mid(1, end - 1);
    return isStanzaName(name) ? name : QByteArray();
}

StreamScanner::StreamScanner(StreamLimits limits, ElementSink sink, StandIn standIn)
    : limits_(limits),
      sink_(std::move(sink)),
      standIn_(std::move(standIn)),
      declaredAt_(std::size_t(std::max(0, limits.maxDepth)) + 2, 0),
      keptAt_(kHeadLevels + 1, 0) {}

void StreamScanner::reset() {
    state_ = State::text;
    depth_ = 0;
    quote_ = 0;
    previous_ = 0;
    tagName_.clear();
    inName_ = false;
    nameCut_ = false;
    attrName_.clear();
    attrNamed_ = false;
    attrNameCut_ = false;
    attributes_ = 0;
    declarations_ = 0;
    inScope_ = 0;
    weight_ = 0;
    unitBytes_ = 0;
    unitStart_ = 0;
    passed_ = 0;
    boundary_ = 0;
    skipping_ = false;
    answer_ = false;
    skipReason_.clear();
    stanzas_ = 0;
    skipped_ = 0;
    head_.clear();
    tagLevel_ = 0;
    recordingTag_ = false;
    recordingValue_ = false;
    tagInHead_ = 0;
    headTags_ = 0;
    headFull_ = false;
    std::fill(keptAt_.begin(), keptAt_.end(), 0);
    stanza_ = false;
    small_.clear();
    keep_ = false;
    error_.clear();
}

bool StreamScanner::atBoundary() const {
    return error_.isEmpty() && state_ == State::text && depth_ <= 1;
}

bool StreamScanner::fail(const QString& reason) {
    error_ = reason;
    return false;
}

void StreamScanner::openElement() {
    // A stream header at the top level starts a new stream (after STARTTLS): it replaces the
    // root rather than nesting in it.
    if (depth_ == 1 && tagName_ == "stream:stream") return;
    if (depth_ <= kHeadLevels) keptAt_[std::size_t(depth_)] = recordingTag_;
    ++depth_;
    // Within the limits the depth has a place; a stanza nested deeper is being skipped.
    if (depth_ < int(declaredAt_.size())) {
        declaredAt_[std::size_t(depth_)] = declarations_;
        inScope_ += declarations_;
    }
}

void StreamScanner::classify() {
    answer_ = origin_.isServerAnswer(head_);
}

void StreamScanner::headTagBegins(char first, bool endTag) {
    recordingTag_ = false;
    recordingValue_ = false;
    if (endTag) {
        // The end of an element whose start tag is in the head (its level: one above depth_).
        const int level = depth_ - 1;
        recordingTag_ = level >= 1 && level <= kHeadLevels && keptAt_[std::size_t(level)];
        if (recordingTag_) record(QByteArrayLiteral("</"));
        return;
    }
    tagLevel_ = depth_;
    std::fill(std::begin(attributesSeen_), std::end(attributesSeen_), 0);
    // The top-level element's own tag always; below it, only inside what the head keeps (the
    // name then decides).
    recordingTag_ = tagLevel_ <= 1 || (tagLevel_ <= kHeadLevels && headTags_ < kMaxHeadTags &&
                                       keptAt_[std::size_t(tagLevel_ - 1)]);
    if (!recordingTag_) return;
    tagInHead_ = head_.size();
    record('<');
    record(first);
}

void StreamScanner::headNameEnded() {
    if (tagLevel_ == 1) stanza_ = !nameCut_ && isStanzaName(tagName_);
    if (!recordingTag_) return;
    if (tagLevel_ >= 2 && (nameCut_ || indexIn(kHeadElements, tagName_) < 0)) {
        head_.truncate(tagInHead_);
        recordingTag_ = false;
        return;
    }
    ++headTags_;
}

void StreamScanner::headValueBegins(char quote) {
    if (!recordingTag_ || attrNameCut_) return;
    const int at = indexIn(kHeadAttributes, attrName_);
    if (at < 0 || attributesSeen_[at] >= 2) return;
    ++attributesSeen_[at];
    recordingValue_ = true;
    record(' ');
    record(attrName_);
    record('=');
    record(quote);
}

void StreamScanner::closeElement() {
    if (depth_ < int(declaredAt_.size())) inScope_ -= declaredAt_[std::size_t(depth_)];
    --depth_;
}

bool StreamScanner::feed(const char* data, qsizetype size, QByteArray* out) {
    if (!error_.isEmpty()) return false;
    // The bytes of `data` from `run` on are passed on in one piece when the run ends.
    qsizetype run = 0;
    const auto pass = [&](qsizetype end) {
        if (end <= run) return;
        if (out) out->append(data + run, end - run);
        passed_ += end - run;
        run = end;
    };
    qsizetype i = 0;
    // A limit broken: a stanza is skipped from here to its end (what of it was passed on is
    // taken back); anything else ends the stream.
    const auto breach = [&](const QString& reason) {
        if (skipping_) return true;
        if (depth_ < 1 || !stanza_) return fail(reason);
        skipping_ = true;
        skipReason_ = reason;
        keep_ = false;
        small_.clear();
        pass(i + 1);
        if (out) out->chop(passed_ - unitStart_);
        passed_ = unitStart_;
        return true;
    };
    for (; i < size; ++i) {
        const char c = data[i];
        const bool boundaryBefore = state_ == State::text && depth_ <= 1;
        if (boundaryBefore && c == '<') {
            // The start of a top-level element (or of the stream's header or end).
            unitBytes_ = 0;
            unitStart_ = passed_ + (i - run);
            weight_ = 0;
            inScope_ = 0;
            answer_ = false;
            head_.clear();
            headTags_ = 0;
            headFull_ = false;
            stanza_ = false;
            small_.clear();
            keep_ = depth_ == 1 && sink_;
        }
        if (!boundaryBefore || c == '<') {
            ++unitBytes_;
            if (skipping_ && unitBytes_ > limits_.maxSkippedBytes)
                return fail(
                    QStringLiteral("a skipped stanza whose end did not come within %1 bytes")
                        .arg(limits_.maxSkippedBytes));
            const qint64 most = answer_ ? limits_.maxAnswerBytes : limits_.maxElementBytes;
            if (!skipping_ && unitBytes_ > most &&
                !breach(QStringLiteral("an element of more than %1 bytes").arg(most)))
                return false;
            if (keep_) {
                if (small_.size() < limits_.smallElementBytes) {
                    small_.append(c);
                } else {
                    keep_ = false;
                    small_.clear();
                }
            }
        }
        bool elementEnded = false;
        switch (state_) {
            case State::text:
                if (c == '<') state_ = State::tagOpen;
                break;
            case State::tagOpen:
                if (c == '/') {
                    if (depth_ == 0) return fail(QStringLiteral("an end tag outside the stream"));
                    state_ = State::endTag;
                    headTagBegins(c, true);
                } else if (c == '?') {
                    state_ = State::declaration;
                    previous_ = 0;
                    recordingTag_ = false;
                } else if (c == '!') {
                    return fail(QStringLiteral("a comment, CDATA section or document type"));
                } else if (isSpace(c) || c == '>' || c == '<') {
                    return fail(QStringLiteral("a malformed tag"));
                } else {
                    state_ = State::startTag;
                    tagName_ = QByteArray(1, c);
                    inName_ = true;
                    nameCut_ = false;
                    previous_ = c;
                    attrName_.clear();
                    attrNamed_ = false;
                    attrNameCut_ = false;
                    attributes_ = 0;
                    declarations_ = 0;
                    headTagBegins(c, false);
                    weight_ += depth_;  // the element's level in its top-level element
                    if (!skipping_ && !answer_ && weight_ > limits_.maxWeight &&
                        !breach(QStringLiteral("elements and attributes weighing more than %1")
                                    .arg(limits_.maxWeight)))
                        return false;
                }
                break;
            case State::startTag:
                if (c == '"' || c == '\'') {
                    state_ = State::quoted;
                    quote_ = c;
                    if (inName_) headNameEnded();
                    inName_ = false;
                    headValueBegins(c);
                    const bool declaration = isNamespaceDeclaration(attrName_);
                    attrName_.clear();
                    attrNamed_ = false;
                    attrNameCut_ = false;
                    if (skipping_) break;
                    ++attributes_;
                    weight_ += depth_;
                    if (declaration) ++declarations_;
                    if (attributes_ > limits_.maxAttributes &&
                        !breach(QStringLiteral("an element of more than %1 attributes")
                                    .arg(limits_.maxAttributes)))
                        return false;
                    if (inScope_ + declarations_ > limits_.maxNamespaces &&
                        !breach(QStringLiteral("more than %1 namespace declarations in scope")
                                    .arg(limits_.maxNamespaces)))
                        return false;
                    if (!answer_ && weight_ > limits_.maxWeight &&
                        !breach(QStringLiteral("elements and attributes weighing more than %1")
                                    .arg(limits_.maxWeight)))
                        return false;
                } else if (c == '>') {
                    state_ = State::text;
                    if (inName_) headNameEnded();
                    inName_ = false;
                    if (recordingTag_)
                        record(previous_ == '/' ? QByteArrayLiteral("/>") : QByteArrayLiteral(">"));
                    // The end of a top-level start tag: what it is held to from here on.
                    if (depth_ == 1 && !skipping_) classify();
                    if (previous_ == '/') {
                        elementEnded = depth_ == 1;
                        if (!skipping_ && depth_ >= limits_.maxDepth + 1 &&
                            !breach(QStringLiteral("elements nested more than %1 deep")
                                        .arg(limits_.maxDepth)))
                            return false;
                    } else {
                        openElement();
                        if (!skipping_ && depth_ > limits_.maxDepth + 1 &&
                            !breach(QStringLiteral("elements nested more than %1 deep")
                                        .arg(limits_.maxDepth)))
                            return false;
                    }
                    recordingTag_ = false;
                } else if (c == '<') {
                    return fail(QStringLiteral("a malformed tag"));
                } else {
                    if (inName_) {
                        if (isSpace(c) || c == '/') {
                            inName_ = false;
                            headNameEnded();
                        } else {
                            if (recordingTag_) record(c);
                            if (tagName_.size() < 16)
                                tagName_.append(c);
                            else
                                nameCut_ = true;
                        }
                    } else if (isSpace(c) || c == '=') {
                        if (!attrName_.isEmpty()) attrNamed_ = true;
                    } else if (!attrNamed_) {
                        if (attrName_.size() < 8)
                            attrName_.append(c);
                        else
                            attrNameCut_ = true;
                    }
                    previous_ = c;
                }
                break;
            case State::quoted:
                if (c == quote_) {
                    state_ = State::startTag;
                    previous_ = c;
                    if (recordingValue_) record(c);
                    recordingValue_ = false;
                } else if (c == '<') {
                    return fail(QStringLiteral("a \"<\" in an attribute value"));
                } else if (recordingValue_) {
                    record(c);
                }
                break;
            case State::endTag:
                if (recordingTag_) record(c);
                if (c == '>') {
                    closeElement();
                    state_ = State::text;
                    recordingTag_ = false;
                    elementEnded = depth_ == 1;
                } else if (c == '<') {
                    return fail(QStringLiteral("a malformed end tag"));
                }
                break;
            case State::declaration:
                if (c == '>' && previous_ == '?') state_ = State::text;
                previous_ = c;
                break;
        }
        if (skipping_) {
            run = i + 1;  // dropped
            if (!elementEnded) continue;
            skipping_ = false;
            ++skipped_;
            ++stanzas_;
            const QByteArray in =
                standIn_ ? standIn_(stanzaNameIn(head_), head_, skipReason_) : QByteArray();
            if (out) out->append(in);
            passed_ += in.size();
            boundary_ = passed_;
            continue;
        }
        if (elementEnded && stanza_) ++stanzas_;
        if (elementEnded && keep_) {
            keep_ = false;
            sink_(small_);
            small_.clear();
        }
        if (state_ == State::text && depth_ <= 1) boundary_ = passed_ + (i + 1 - run);
    }
    pass(size);
    return true;
}

}  // namespace kx::app::im
