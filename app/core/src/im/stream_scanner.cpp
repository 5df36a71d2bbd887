#include "im/stream_scanner.h"

namespace kx::app::im {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

StreamScanner::StreamScanner(StreamLimits limits, ElementSink sink)
    : limits_(limits), sink_(std::move(sink)) {}

void StreamScanner::reset() {
    state_ = State::text;
    depth_ = 0;
    quote_ = 0;
    previous_ = 0;
    tagName_.clear();
    inName_ = false;
    unitBytes_ = 0;
    read_ = 0;
    boundary_ = 0;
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
}

void StreamScanner::closeElement() {
    --depth_;
}

bool StreamScanner::feed(const char* data, qsizetype size) {
    if (!error_.isEmpty()) return false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        const bool boundaryBefore = state_ == State::text && depth_ <= 1;
        if (boundaryBefore && c == '<') {
            // The start of a top-level element (or of the stream's header or end).
            unitBytes_ = 0;
            head_.clear();
            small_.clear();
            keep_ = depth_ == 1 && sink_;
        }
        if (!boundaryBefore || c == '<') {
            if (head_.size() < limits_.headBytes) head_.append(c);
            if (++unitBytes_ > limits_.maxElementBytes)
                return fail(QStringLiteral("an element of more than %1 bytes")
                                .arg(limits_.maxElementBytes));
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
                }
                break;
            case State::startTag:
                if (c == '"' || c == '\'') {
                    state_ = State::quoted;
                    quote_ = c;
                    inName_ = false;
                } else if (c == '>') {
                    state_ = State::text;
                    if (previous_ == '/') {
                        elementEnded = depth_ == 1;
                        if (depth_ >= limits_.maxDepth + 1)
                            return fail(QStringLiteral("elements nested more than %1 deep")
                                            .arg(limits_.maxDepth));
                    } else {
                        openElement();
                        if (depth_ > limits_.maxDepth + 1)
                            return fail(QStringLiteral("elements nested more than %1 deep")
                                            .arg(limits_.maxDepth));
                    }
                } else if (c == '<') {
                    return fail(QStringLiteral("a malformed tag"));
                } else {
                    if (isSpace(c))
                        inName_ = false;
                    else if (inName_ && tagName_.size() < 16)
                        tagName_.append(c);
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
        ++read_;
        if (elementEnded && keep_) {
            keep_ = false;
            sink_(small_);
            small_.clear();
        }
        if (state_ == State::text && depth_ <= 1) boundary_ = read_;
    }
    return true;
}

}  // namespace kx::app::im
