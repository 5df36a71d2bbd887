#pragma once
// The fields of one list item found in a single pass over its child elements: for each name of
// the reader's table, the first child element of that name (as written, prefix included), the
// same element the per-name lookup KXXmlNode::child() finds, without walking the children once
// per field.
#include <QHash>
#include <QString>
#include <QVarLengthArray>
#include <initializer_list>

#include "core/reply_document.h"

namespace kx::app {

class KXFieldNames {
public:
    // Field i is names[i].
    KXFieldNames(std::initializer_list<const char*> names) {
        int i = 0;
        for (const char* name : names) index_.insert(QByteArray(name), i++);
    }
    int size() const { return index_.size(); }
    // The field of the element named `name` (UTF-8, as written), or -1.
    int field(const QByteArray& name) const { return index_.value(name, -1); }

private:
    QHash<QByteArray, int> index_;
};

class KXItemFields {
public:
    KXItemFields(const KXXmlNode& item, const KXFieldNames& names) : found_(names.size()) {
        for (KXXmlNode child = item.firstChildElement(); child;
             child = child.nextSiblingElement()) {
            const int field = names.field(child.utf8Name());
            if (field >= 0 && found_[field].isNull()) found_[field] = child;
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
