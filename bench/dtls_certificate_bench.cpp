// What the DTLS-SRTP certificate costs a call. A call used to make its own
// self-signed RSA 2048 certificate on each side (MakeCertificate/rsa, twice a
// call); the endpoint now makes one at start (ECDSA P-256 by default,
// MakeCertificate/ecdsa) and every call takes it from the endpoint
// (CertificateForACall). Pairs to compare: MakeCertificate/rsa against
// CertificateForACall, and MakeCertificate/ecdsa against MakeCertificate/rsa.

#include "callcontrol/endpoint/TlcDtlsCertificate.h"
#include "net/tls/AuthCertificate.h"

#include <benchmark/benchmark.h>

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

}  // namespace
