#pragma once
// JSON from outside (a server's answer, a peer's text in a message) read with Qt's parser. Qt
// 5.15's parser keeps the last of an object's members that share a name, and a member it drops
// whose value is an array or an object is never freed: a text that names one key many times
// leaks with every reading. Such a text is not JSON the app is sent by anybody honest, so it is
// refused before Qt parses it.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace platform {

// True when an object of `json` names one of its members twice (spelt alike or not: "\u0061"
// names "a"). Texts that are no JSON at all are left for the parser to refuse.
bool jsonRepeatsAName(const QByteArray& json);

// QJsonDocument::fromJson, refusing a text that repeats a member's name: a null document with
// the error IllegalValue at offset 0.
QJsonDocument readJson(const QByteArray& json, QJsonParseError* error = nullptr);

}  // namespace platform
