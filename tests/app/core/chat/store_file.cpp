#include "store_file.h"

#include <QUuid>

namespace kx::test {

bool onStoreFile(const QString& path, const std::function<void(QSqlDatabase&)>& use) {
    const QString name = QUuid::createUuid().toString();
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        opened = db.open();
        if (opened) use(db);
    }
    QSqlDatabase::removeDatabase(name);
    return opened;
}

}  // namespace kx::test
