#pragma once
// The fields of one list item found in a single pass over its child elements: for each name of
// the reader's table, the first child element of that name (as written, prefix included), the
// same element the per-name lookup KXXmlNode::child() finds, without walking the children once
// per field. Items mostly list their fields in the table's order: the field after the one just
// found is compared first, and only a child that is not that field is looked up by name.
#include <QHash>
#include <QString>
#include <QVarLengthArray>
#include <QVector>
#include <initializer_list>

#include "core/reply_document.h"

namespace kx::app {

class KXFieldNames {
public:
    // Field i is names[i].
    KXFieldNames(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            ordered_.append(QByteArray(name));
            index_.insert(ordered_.back(), ordered_.size() - 1);
        }
        // A name listed twice is the last of its fields; a guess by position would not say so.
        guessable_ = index_.size() == ordered_.size();
    }
    int size() const { return ordered_.size(); }
    // The name of field `field` (0 <= field < size()).
    const QByteArray& name(int field) const { return ordered_.at(field); }
    // The field of the element named `name` (UTF-8, as written), or -1.
    int field(const QByteArray& name) const { return index_.value(name, -1); }
    // As field(), comparing the name with field `guess` first.
    int field(const QByteArray& name, int guess) const {
        if (guessable_ && guess >= 0 && guess < ordered_.size() && ordered_.at(guess) == name)
            return guess;
        return field(name);
    }

private:
    QVector<QByteArray> ordered_;
    QHash<QByteArray, int> index_;
    bool guessable_ = true;
};

class KXItemFields {
public:
    KXItemFields(const KXXmlNode& item, const KXFieldNames& names) : found_(names.size()) {
        int next = 0;
        for (KXXmlNode child = item.firstChildElement(); child;
             child = child.nextSiblingElement()) {
            const int field = names.field(child.utf8Name(), next);
            if (field < 0) continue;
            next = field + 1;
            if (found_[field].isNull()) found_[field] = child;
        }
    }

    KXXmlNode element(int field) const { return found_[field]; }
    // A missing element gives an unset (null) text, 0 for numbers.
    QString text(int field) const {
        const KXXmlNode e = found_[field];
        return e ? e.text() : QString();
    }
    qint64 integer(int field) const {
        // Digits in ASCII read without making a text; anything else as kxIntegerFromText reads it.
        const QByteArray bytes = found_[field].utf8Text();
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80) return kxIntegerFromText(text(field));
        return kxIntegerFromAscii(bytes);
    }
    // The texts of the element's child elements, in order.
    QStringList list(int field) const {
        QStringList texts;
        for (const KXXmlNode& item : found_[field].childElements()) texts.append(item.text());
        return texts;
    }

private:
    QVarLengthArray<KXXmlNode, 24> found_;
};

}  // namespace kx::app
