// What the DTLS-SRTP certificate costs a call. A call used to make its own
// self-signed RSA 2048 certificate on each side (MakeCertificate/rsa, twice a
// call); the endpoint now makes one at start (ECDSA P-256 by default,
// MakeCertificate/ecdsa) and every call takes it from the endpoint
// (CertificateForACall). Pairs to compare: MakeCertificate/rsa against
// CertificateForACall, and MakeCertificate/ecdsa against MakeCertificate/rsa.
//
// Making a DTLS connection (one a medium): DtlsConnectionMade makes one on the
// endpoint's certificate as a call's medium does (its TLS objects, the
// retransmit executor's entry); ContextPerConnection does what each one used
// to do before the certificate kept its TLS context: a new context configured
// the same way, with the connection's objects on it.

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "callcontrol/endpoint/TlcDtlsCertificate.h"
#include "net/tls/AuthCertificate.h"
#include "rtp/dtls/DtlsConnection.h"

namespace {

TlcDtlsCertificate::Params paramsFor(int key) {
    TlcDtlsCertificate::Params params;
    params.key = key;
    params.commonName = "sip:bench@127.0.0.1";
    return params;
}

void BM_MakeCertificate(benchmark::State& state) {
    const TlcDtlsCertificate::Params params = paramsFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AuthCertificate* certificate = TlcDtlsCertificate::make(params);
        if (!certificate->isValid()) state.SkipWithError("certificate not made");
        benchmark::DoNotOptimize(certificate->getFingerprint().length());
        certificate->release();
    }
    state.SetLabel(params.key == TlcDtlsCertificate::KEY_RSA_2048 ? "rsa" : "ecdsa");
}
BENCHMARK(BM_MakeCertificate)
    ->Arg(TlcDtlsCertificate::KEY_ECDSA_P256)
    ->Arg(TlcDtlsCertificate::KEY_RSA_2048)
    ->Unit(benchmark::kMillisecond);

void BM_CertificateForACall(benchmark::State& state) {
    TlcDtlsCertificate endpoint;
    const TlcDtlsCertificate::Params params = paramsFor(TlcDtlsCertificate::KEY_ECDSA_P256);
    endpoint.prepare(params);
    for (auto _ : state) {
        AuthCertificate* certificate = endpoint.get(params);
        benchmark::DoNotOptimize(certificate);
        certificate->release();
    }
    if (endpoint.getMadeCount() != 1) state.SkipWithError("a certificate per call");
}
BENCHMARK(BM_CertificateForACall)->Unit(benchmark::kMicrosecond);

int acceptAny(int, X509_STORE_CTX*) {
    return 1;
}

void BM_DtlsConnectionMade(benchmark::State& state) {
    TlcDtlsCertificate endpoint;
    const TlcDtlsCertificate::Params params = paramsFor(TlcDtlsCertificate::KEY_ECDSA_P256);
    AuthCertificate* certificate = endpoint.get(params);
    for (auto _ : state) {
        DtlsConnection connection(nullptr, certificate, false, nullptr, true);
        if (connection.getState() != DtlsConnection::STATE_INPROGRESS) {
            state.SkipWithError("connection not made");
        }
    }
    certificate->release();
}
BENCHMARK(BM_DtlsConnectionMade)->Unit(benchmark::kMicrosecond);

void BM_ContextPerConnection(benchmark::State& state) {
    TlcDtlsCertificate endpoint;
    const TlcDtlsCertificate::Params params = paramsFor(TlcDtlsCertificate::KEY_ECDSA_P256);
    AuthCertificate* certificate = endpoint.get(params);
    for (auto _ : state) {
        SSL_CTX* context = SSL_CTX_new(DTLS_method());
        SSL_CTX_set_min_proto_version(context, DTLS1_VERSION);
        bool ready = SSL_CTX_use_certificate(context, certificate->getX509()) == 1 &&
                     SSL_CTX_use_PrivateKey(context, certificate->getPrivateKey()) == 1 &&
                     SSL_CTX_check_private_key(context) == 1 &&
                     SSL_CTX_set_tlsext_use_srtp(context, DtlsConnection::kSrtpProfiles) == 0;
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
        SSL* ssl = SSL_new(context);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        ready = ready && ssl != nullptr && in != nullptr && out != nullptr;
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        SSL_set_mtu(ssl, DtlsConnection::kDatagramMtu);
        if (!ready) state.SkipWithError("context not made");
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
    certificate->release();
}
BENCHMARK(BM_ContextPerConnection)->Unit(benchmark::kMicrosecond);

}  // namespace
