#include "im/stream_scanner.h"

namespace kx::app::im {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "xmlns" or "xmlns:..." (the start of the name, up to 6 bytes).
bool isNamespaceDeclaration(const QByteArray& name) {
    return name.startsWith("xmlns") && (name.size() == 5 || name.at(5) == ':');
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
    return name == "message" || name == "presence" || name == "iq" ? name : QByteArray();
}

StreamScanner::StreamScanner(StreamLimits limits, ElementSink sink, StandIn standIn)
    : limits_(limits),
      sink_(std::move(sink)),
      standIn_(std::move(standIn)),
      declaredAt_(std::size_t(std::max(0, limits.maxDepth)) + 2, 0) {}

void StreamScanner::reset() {
    state_ = State::text;
    depth_ = 0;
    quote_ = 0;
    previous_ = 0;
    tagName_.clear();
    inName_ = false;
    attrName_.clear();
    attrNamed_ = false;
    attributes_ = 0;
    declarations_ = 0;
    inScope_ = 0;
    weight_ = 0;
    unitBytes_ = 0;
    unitStart_ = 0;
    passed_ = 0;
    boundary_ = 0;
    skipping_ = false;
    skipReason_.clear();
    stanzas_ = 0;
    skipped_ = 0;
    head_.clear();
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
    ++depth_;
    // Within the limits the depth has a place; a stanza nested deeper is being skipped.
    if (depth_ < int(declaredAt_.size())) {
        declaredAt_[std::size_t(depth_)] = declarations_;
        inScope_ += declarations_;
    }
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
        if (depth_ < 1 || stanzaNameIn(head_).isEmpty()) return fail(reason);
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
            head_.clear();
            small_.clear();
            keep_ = depth_ == 1 && sink_;
        }
        if (!boundaryBefore || c == '<') {
            if (head_.size() < limits_.headBytes) head_.append(c);
            ++unitBytes_;
            if (skipping_ && unitBytes_ > limits_.maxSkippedBytes)
                return fail(
                    QStringLiteral("a skipped stanza whose end did not come within %1 bytes")
                        .arg(limits_.maxSkippedBytes));
            if (!skipping_ && unitBytes_ > limits_.maxElementBytes &&
                !breach(QStringLiteral("an element of more than %1 bytes")
                            .arg(limits_.maxElementBytes)))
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
                } else if (c == '?') {
                    state_ = State::declaration;
                    previous_ = 0;
                } else if (c == '!') {
                    return fail(QStringLiteral("a comment, CDATA section or document type"));
                } else if (isSpace(c) || c == '>' || c == '<') {
                    return fail(QStringLiteral("a malformed tag"));
                } else {
                    state_ = State::startTag;
                    tagName_ = QByteArray(1, c);
                    inName_ = true;
                    previous_ = c;
                    attrName_.clear();
                    attrNamed_ = false;
                    attributes_ = 0;
                    declarations_ = 0;
                    weight_ += depth_;  // the element's level in its top-level element
                    if (!skipping_ && weight_ > limits_.maxWeight &&
                        !breach(QStringLiteral("elements and attributes weighing more than %1")
                                    .arg(limits_.maxWeight)))
                        return false;
                }
                break;
            case State::startTag:
                if (c == '"' || c == '\'') {
                    state_ = State::quoted;
                    quote_ = c;
                    inName_ = false;
                    const bool declaration = isNamespaceDeclaration(attrName_);
                    attrName_.clear();
                    attrNamed_ = false;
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
                    if (weight_ > limits_.maxWeight &&
                        !breach(QStringLiteral("elements and attributes weighing more than %1")
                                    .arg(limits_.maxWeight)))
                        return false;
                } else if (c == '>') {
                    state_ = State::text;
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
                } else if (c == '<') {
                    return fail(QStringLiteral("a malformed tag"));
                } else {
                    if (inName_) {
                        if (isSpace(c))
                            inName_ = false;
                        else if (tagName_.size() < 16)
                            tagName_.append(c);
                    } else if (isSpace(c) || c == '=') {
                        if (!attrName_.isEmpty()) attrNamed_ = true;
                    } else if (!attrNamed_ && attrName_.size() < 6) {
                        attrName_.append(c);
                    }
                    previous_ = c;
                }
                break;
            case State::quoted:
                if (c == quote_) {
                    state_ = State::startTag;
                    previous_ = c;
                } else if (c == '<') {
                    return fail(QStringLiteral("a \"<\" in an attribute value"));
                }
                break;
            case State::endTag:
                if (c == '>') {
                    closeElement();
                    state_ = State::text;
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
        if (elementEnded && !stanzaNameIn(head_).isEmpty()) ++stanzas_;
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
