/*
 * Exercises AccountStore's uploads through saveUpload, upload and takeInUploads, with the same
 * tests for either database. Each test opens its own store with openStore on a fresh temporary
 * folder, creates the accounts that own the uploads, and compares contents and SHA-256 digests
 * with what it put in. A fetched upload may carry its bytes or name a file, so contents are
 * compared through the bytes helper. initTestCase picks the database for the whole run, and
 * m_postgres being set is what later code branches on.
 */
#include "accountstore.h"
#include "postgresinstance.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

QByteArray hexDigest(const QByteArray &data)
{
    // Gives 64 lowercase hex digits, the form used both in Upload::sha256 and in the list of
    // digests a client holds.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Opening for writing empties an existing file, and a short write counts as failure. The
    // folder has to exist already; openStore makes skins and models. The file is closed on return,
    // so the store can read it at once.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

}

// Uploads in the store (SQLite, or PostgreSQL with TARNWICK_SERVER_STORE=postgresql): kept
// with their digest, answered unchanged for a digest the client holds, and a data folder
// that an earlier build wrote taken in once.
class TestUploadStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void savedAndFetched_data();
    void savedAndFetched();
    void replaced();
    void earlierFolderTakenInOnce();
    void startUpQueriesDoNotGrow();

private:
    // Gives null after a warning when the store cannot be opened, so callers check the result
    // first. Tests need different names, because in a PostgreSQL run they all create their
    // databases in one shared instance.
    std::unique_ptr<AccountStore> openStore(const QString &name, const QString &folder);
    // The bytes a fetch gives, from the database or from the file it names.
    static QByteArray bytes(const AccountStore::Upload &upload);

    QTemporaryDir m_dir;
    // Null in an SQLite run.
    std::unique_ptr<PostgresInstance> m_postgres;
    QString m_database; // the last one openStore made
};

void TestUploadStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Any other value, or none, selects SQLite. A skip in this slot skips the whole test class.
    if (qgetenv("TARNWICK_SERVER_STORE") == "postgresql") {
        if (!PostgresInstance::available())
            QSKIP("PostgreSQL is not installed");
        m_postgres = std::make_unique<PostgresInstance>();
        QString error;
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
    }
}

void TestUploadStore::cleanupTestCase()
{
    if (m_postgres)
        m_postgres->stop();
}

std::unique_ptr<AccountStore> TestUploadStore::openStore(const QString &name, const QString &folder)
{
    QString error;
    QString database;
    if (m_postgres) {
        database = m_postgres->createDatabase(name, &error);
        if (database.isEmpty())
            qWarning("%s", qPrintable(error));
    }
    // Kept so that earlierFolderTakenInOnce can open the same database again after closing its
    // store.
    m_database = database;
    QDir(folder).mkpath(QStringLiteral("skins"));
    QDir(folder).mkpath(QStringLiteral("models"));
    std::unique_ptr<AccountStore> store = AccountStore::open(database, folder, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    else
        store->setHashMemory(8 << 20);
    return store;
}

QByteArray TestUploadStore::bytes(const AccountStore::Upload &upload)
{
    // An empty file name means that the bytes came along in data. A named file that cannot be
    // opened gives empty bytes, which fail the comparison with any non-empty upload.
    if (upload.file.isEmpty())
        return upload.data;
    QFile file(upload.file);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestUploadStore::savedAndFetched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("type");
    // The length is passed because the bytes include a zero, where a constructor without it would
    // stop. The 18 is made up of 17 written bytes and the literal's closing zero, and the whole of
    // it has to come back unchanged.
    QTest::newRow("skin") << QStringLiteral("skin") << QByteArray("\x89PNG skin bytes\0\xff", 18)
                          << QStringLiteral("image/png");
    QTest::newRow("model") << QStringLiteral("model") << QByteArray(R"({"elements":[]})")
                           << QStringLiteral("application/json");
}

void TestUploadStore::savedAndFetched()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, data);
    QFETCH(QString, type);
    QTemporaryDir folder;
    // The kind is part of the name, so the rows get separate databases, saved_skin and
    // saved_model.
    const std::unique_ptr<AccountStore> store =
        openStore(QStringLiteral("saved_") + kind, folder.path());
    QVERIFY(store);
    AccountStore::Account account;
    QCOMPARE(store->createAccount(QStringLiteral("saver"), QStringLiteral("password1"), &account),
        AccountStore::Result::Ok);
    // The account exists but has no upload yet, which gives an empty optional rather than an
    // upload without data.
    QVERIFY(!store->upload(account.uuid, kind, {}));
    QVERIFY(store->saveUpload(account.uuid, kind, data, type));

    const std::optional<AccountStore::Upload> fetched = store->upload(account.uuid, kind, {});
    QVERIFY(fetched);
    QCOMPARE(fetched->sha256, hexDigest(data));
    QCOMPARE(bytes(*fetched), data);
    QVERIFY(!fetched->unchanged);
    // The other kind is another upload.
    QVERIFY(!store->upload(account.uuid,
        kind == QLatin1String("skin") ? QStringLiteral("model") : QStringLiteral("skin"),
        {}));

    const QString digest = QString::fromLatin1(hexDigest(data));
    // Three ways to hold the current content: its digest alone, its digest after one that does not
    // match, and a star, which matches whatever is stored. The second case fails if only the first
    // entry is compared.
    for (const QStringList &known : { QStringList { digest },
             QStringList { QString(64, QLatin1Char('0')), digest },
             QStringList { QStringLiteral("*") } }) {
        const std::optional<AccountStore::Upload> same = store->upload(account.uuid, kind, known);
        QVERIFY(same && same->unchanged);
        QCOMPARE(same->sha256, hexDigest(data));
        // An unchanged answer still carries the digest but leaves out the bytes.
        QVERIFY(same->data.isEmpty());
    }
    // A digest that does not match must not hold back the content: the upload comes in full, as if
    // no digest had been given.
    const std::optional<AccountStore::Upload> other =
        store->upload(account.uuid, kind, { QString(64, QLatin1Char('a')) });
    QVERIFY(other && !other->unchanged);
    QCOMPARE(bytes(*other), data);
}

void TestUploadStore::replaced()
{
    QTemporaryDir folder;
    const std::unique_ptr<AccountStore> store =
        openStore(QStringLiteral("replaced"), folder.path());
    QVERIFY(store);
    AccountStore::Account account;
    QCOMPARE(
        store->createAccount(QStringLiteral("replacer"), QStringLiteral("password1"), &account),
        AccountStore::Result::Ok);
    QVERIFY(store->saveUpload(
        account.uuid, QStringLiteral("skin"), "first", QStringLiteral("image/png")));
    QVERIFY(store->saveUpload(
        account.uuid, QStringLiteral("skin"), "second", QStringLiteral("image/png")));
    // This is a client that still holds the replaced content. Its digest must no longer match, so
    // it receives the second upload in full.
    const QString old = QString::fromLatin1(hexDigest("first"));
    const std::optional<AccountStore::Upload> fetched =
        store->upload(account.uuid, QStringLiteral("skin"), { old });
    QVERIFY(fetched && !fetched->unchanged);
    QCOMPARE(bytes(*fetched), QByteArray("second"));
    QCOMPARE(fetched->sha256, hexDigest("second"));
    // Deleting the account takes its uploads along.
    QVERIFY(store->deleteAccount(account.uuid));
    QVERIFY(!store->upload(account.uuid, QStringLiteral("skin"), {}));
    // The database entry and the file are checked apart, since a file left on disk would not show
    // in the fetch above.
    QVERIFY(!QFile::exists(
        folder.filePath(AccountStore::uploadPath(QStringLiteral("skin"), account.uuid))));
}

// Files an earlier build kept in the data folder are taken in at start, once: what an account
// uploads later is never replaced by its old file, and files of unknown accounts, with names
// no account has, or larger than any upload stay out.
void TestUploadStore::earlierFolderTakenInOnce()
{
    QTemporaryDir folder;
    std::unique_ptr<AccountStore> store = openStore(QStringLiteral("earlier"), folder.path());
    QVERIFY(store);
    QList<AccountStore::Account> accounts;
    // The accounts come first because the file names are built from their ids. Each skin's content
    // includes its owner's id, so a mix-up between accounts would show in the comparison.
    for (int i = 0; i < 3; ++i) {
        AccountStore::Account account;
        QCOMPARE(store->createAccount(
                     QStringLiteral("earlier_%1").arg(i), QStringLiteral("password1"), &account),
            AccountStore::Result::Ok);
        accounts << account;
        QVERIFY(writeFile(folder.filePath(QStringLiteral("skins/%1.png").arg(account.uuid)),
            "skin of " + account.uuid.toLatin1()));
    }
    QVERIFY(writeFile(folder.filePath(QStringLiteral("models/%1.json").arg(accounts[0].uuid)),
        R"({"elements":[]})"));
    // A well-formed id that belongs to no account; the next file's name is not an id at all.
    QVERIFY(
        writeFile(folder.filePath(QStringLiteral("skins/%1.png")
                                      .arg(QStringLiteral("0badc0de-0000-4000-8000-000000000000"))),
            "nobody's"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("skins/not-an-id.png")), "stray"));
    // 1024 * 1024 + 1 is 1048577 bytes, one more than 1 MiB. The owner is a known account and the
    // name is valid, so size is the one reason to leave this file out.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("models/%1.json").arg(accounts[1].uuid)),
        QByteArray(1024 * 1024 + 1, '{')));

    QString error;
    // Of the seven files written, three skins and one model count. The unknown owner, the stray
    // name and the oversized model are passed over without setting an error.
    QCOMPARE(store->takeInUploads(&error), 4);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (const AccountStore::Account &account : std::as_const(accounts)) {
        const std::optional<AccountStore::Upload> skin =
            store->upload(account.uuid, QStringLiteral("skin"), {});
        QVERIFY(skin);
        QCOMPARE(bytes(*skin), "skin of " + account.uuid.toLatin1());
        QCOMPARE(skin->sha256, hexDigest("skin of " + account.uuid.toLatin1()));
    }
    QVERIFY(store->upload(accounts[0].uuid, QStringLiteral("model"), {}));
    QVERIFY(!store->upload(accounts[1].uuid, QStringLiteral("model"), {}));
    QVERIFY(!store->upload(
        QStringLiteral("0badc0de-0000-4000-8000-000000000000"), QStringLiteral("skin"), {}));

    // Uploaded since, then a start with the old files still there: the upload stays.
    QVERIFY(store->saveUpload(
        accounts[2].uuid, QStringLiteral("skin"), "newer", QStringLiteral("image/png")));
    if (m_postgres)
        QVERIFY(writeFile(
            folder.filePath(QStringLiteral("skins/%1.png").arg(accounts[2].uuid)), "older"));
    // Nothing is taken in the second time, although the accounts from the first round are still
    // there. In the PostgreSQL run this holds even with an older skin file just written for the
    // third account.
    QCOMPARE(store->takeInUploads(&error), 0);
    const std::optional<AccountStore::Upload> kept =
        store->upload(accounts[2].uuid, QStringLiteral("skin"), {});
    QVERIFY(kept);
    QCOMPARE(bytes(*kept), QByteArray("newer"));
    // Closes the store before the folder is removed and the database opened again.
    store.reset();

    // What follows opens the store by database name alone, and only a PostgreSQL run has one.
    if (!m_postgres)
        return;
    // The database is all an instance needs from here on.
    QVERIFY(QDir(folder.path()).removeRecursively());
    // With no folder given there is nothing to take in, so the count is 0 and the skin fetched
    // below has to come from the database.
    store = AccountStore::open(m_database, QString(), &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->takeInUploads(&error), 0);
    const std::optional<AccountStore::Upload> skin =
        store->upload(accounts[0].uuid, QStringLiteral("skin"), {});
    QVERIFY(skin);
    QCOMPARE(bytes(*skin), "skin of " + accounts[0].uuid.toLatin1());
}

// However many uploads the store holds, a start asks for them with one query.
void TestUploadStore::startUpQueriesDoNotGrow()
{
    QTemporaryDir folder;
    const std::unique_ptr<AccountStore> store = openStore(QStringLiteral("queries"), folder.path());
    QVERIFY(store);
    // Reports failure through its result, because QVERIFY inside a lambda would return from the
    // lambda alone and let the test go on. The count is part of the account names, q_5_0 and
    // q_60_0 for example, so two calls with different counts do not collide.
    const auto addUploads = [&](int count) {
        for (int i = 0; i < count; ++i) {
            AccountStore::Account account;
            if (store->createAccount(QStringLiteral("q_%1_%2").arg(count).arg(i),
                    QStringLiteral("password1"),
                    &account)
                    != AccountStore::Result::Ok
                || !writeFile(
                    folder.filePath(QStringLiteral("skins/%1.png").arg(account.uuid)), "skin"))
                return false;
        }
        QString error;
        // Only the new files may count: the second call has to give 60, not 65.
        return store->takeInUploads(&error) == count;
    };
    // Measures one start with nothing new to take in, as the difference of a counter kept per
    // thread, so the store has to be called on this same thread. The condition runs the call
    // before the counter is read again. A call that fails or takes something in gives -1.
    const auto startQueries = [&] {
        const qint64 before = AccountStore::queriesOnThisThread();
        QString error;
        return store->takeInUploads(&error) == 0 ? AccountStore::queriesOnThisThread() - before
                                                 : -1;
    };
    QVERIFY(addUploads(5));
    const qint64 few = startQueries();
    // The store now holds 65 uploads instead of 5; one query per upload would raise the second
    // figure by 60.
    QVERIFY(addUploads(60));
    const qint64 many = startQueries();
    // Needed beside the comparison: two failed measurements would both be -1 and compare equal,
    // and so would two zeros from a counter that never moved.
    QVERIFY(few > 0);
    QCOMPARE(many, few);
}

TARNWICK_TEST_GUILESS_MAIN(TestUploadStore)
#include "tst_uploadstore.moc"
