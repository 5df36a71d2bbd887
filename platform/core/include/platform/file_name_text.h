#pragma once
// A file's name from outside (a chat peer names his file as he likes) as a row shows it: what
// the file is, read the way it is.
//
// A name may carry what turns its reading around: a right-to-left override shows
// "invoice\u202Efdp.exe" as "invoiceexe.pdf", a program passing for a document. Such marks
// (overrides, embeddings, isolates, direction marks) are left out, and the name is shown as its
// base and its extension each in an isolate of its own, the extension after the base whatever
// letters either holds: its type reads as the file has it. Control characters and characters
// that draw nothing (zero-width spaces, fillers, the byte order mark) are left out too, and runs
// of blanks are one space: a name of zero-width spaces is no invisible label, a C1 control no
// box. A name longer than a row is cut with "…" before its extension, which stays whole.
#include <QString>

class QFontMetricsF;

namespace platform {

// The most of a name that is looked at: a file system's longest name, 255 characters. A longer
// base is cut (its extension kept); nothing past this is measured, however long the name.
inline constexpr int kMostShownFileNameCharacters = 255;
// An extension is the part after the last dot, of at most this many letters and digits; a
// longer one, or one of other characters ("../etc/passwd"), is part of the base.
inline constexpr int kMostFileExtensionCharacters = 16;

// A name's parts as they are shown: the base and the extension (without its dot; empty for a
// name without one), cleaned as above.
struct FileNameParts {
    QString base;
    QString extension;
    bool cut = false;  // the base was longer than is looked at
};
FileNameParts fileNameParts(const QString& name);

// The name as shown whole, on one line (the base cut, with "…", when longer than is looked at).
// A name with nothing to show is shown as kUnnamedFileText.
QString shownFileName(const QString& name);

// The name as one line of `width` shows it in `metrics`: whole when it fits, else the leading
// part of its base that fits, "…" and the extension (a base cut to nothing when only that fits).
QString elidedFileName(const QFontMetricsF& metrics, const QString& name, qreal width);

// `name` kept to at most `most` UTF-16 units (a reader's bound on what it stores): whole when it is
// within them, else the start of its base, "…" and its extension (the name's last
// kMostFileExtensionCharacters + 1 units at most), cut before a whole character.
QString boundedFileName(const QString& name, int most);

// What a file whose name has nothing to show is called.
inline constexpr const char* kUnnamedFileText = "未命名文件";

}  // namespace platform
