/*
 * Pins TLS to a single pre-shared-key cipher and tells whether the Qt build offers it, both
 * through one name constant.
 */
#include "TlsSettings.h"

#include <QSslCipher>
#include <QSslSocket>

#include <openssl/crypto.h>

namespace rpc {
namespace {

const QString CipherName = QStringLiteral("ECDHE-PSK-CHACHA20-POLY1305");

} // namespace

QSslConfiguration pskConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2);
    // The key exchange carries no certificate to verify: knowing the shared key is what
    // authenticates the two ends.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setCiphers({QSslCipher(CipherName, QSsl::TlsV1_2)});
    config.setCaCertificates({});
    return config;
}

bool pskSupported()
{
    if (!QSslSocket::supportsSsl())
        return false;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers())
        if (cipher.name() == CipherName)
            return true;
    return false;
}

void releaseThreadTlsState()
{
    OPENSSL_thread_stop();
}

} // namespace rpc
