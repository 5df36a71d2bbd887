/*
 * Lends a callback a short-lived SQLite connection under a fresh random name; the single-value
 * query runs through it too.
 */
#include "store_file.h"

#include <QSqlQuery>
#include <QUuid>

namespace kx::test {

bool onStoreFile(const QString& path, const std::function<void(QSqlDatabase&)>& use) {
    const QString name = QUuid::createUuid().toString();
    bool opened = false;
    {
        // This handle must die with the block: Qt warns that a connection is still in use if
        // removeDatabase runs while a copy lives.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        opened = db.open();
        if (opened) use(db);
    }
    QSqlDatabase::removeDatabase(name);
    return opened;
}

QVariant storeValue(const QString& path, const QString& sql, const QVariantList& values) {
    QVariant result;
    onStoreFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values) q.addBindValue(v);
        // A file that does not open or a failed statement also leaves the result invalid, just
        // like no rows.
        if (q.exec() && q.next()) result = q.value(0);
    });
    return result;
}

}  // namespace kx::test
