#pragma once
// A record's fields written one after the other into bytes, so that two readings of one reply
// can be compared field for field: an unset text is written apart from an empty one, a date as
// its instant (or as unset).
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kx::fuzz {

class record_print_t {
public:
    record_print_t& operator<<(const QString& text) {
        if (text.isNull()) {
            bytes_ += "\x01";
        } else {
            bytes_ += "\x02";
            bytes_ += text.toUtf8();
            bytes_ += '\0';
        }
        return *this;
    }
    record_print_t& operator<<(const QStringList& texts) {
        bytes_ += "[" + QByteArray::number(texts.size());
        for (const QString& t : texts) *this << t;
        bytes_ += "]";
        return *this;
    }
    record_print_t& operator<<(qint64 number) {
        bytes_ += "#" + QByteArray::number(number) + ";";
        return *this;
    }
    record_print_t& operator<<(int number) { return *this << qint64(number); }
    record_print_t& operator<<(bool yes) { return *this << qint64(yes ? 1 : 0); }
    record_print_t& operator<<(const QDateTime& date) {
        if (!date.isValid()) return *this << QString();
        return *this << qint64(date.toMSecsSinceEpoch());
    }
    record_print_t& operator<<(const char* mark) {
        bytes_ += mark;
        return *this;
    }

    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

}  // namespace kx::fuzz
