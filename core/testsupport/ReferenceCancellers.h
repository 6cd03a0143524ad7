#pragma once

// The two reference cancellers the whole chain is measured against, on the
// same 48 kHz signals: webrtc-audio-processing (0.3 API: echo cancellation
// at high suppression, noise suppression and adaptive digital AGC, 10 ms
// frames, the known bulk delay given; on these rooms its regular filter
// reaches about 6 dB more ERLE than the extended one, and high suppression
// about 6 dB more than moderate, so the reference gets its best) and
// speexdsp's canceller followed by its preprocessor (noise and residual-echo
// suppression).

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace refcancel {

inline int16_t toPcm(float v) {
    return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
}

class WebRtcApm {
public:
    static constexpr int kFrame10ms = 480;

    explicit WebRtcApm(int delayMs = 0) : delayMs_(delayMs) {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(false));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(false));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        apm_->echo_cancellation()->enable_drift_compensation(false);
        apm_->echo_cancellation()->Enable(true);
        apm_->echo_cancellation()->set_suppression_level(
            webrtc::EchoCancellation::kHighSuppression);
        apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
        apm_->noise_suppression()->Enable(true);
        apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        apm_->gain_control()->Enable(true);
        for (webrtc::AudioFrame* f : {&far_, &near_}) {
            f->sample_rate_hz_ = 48000;
            f->num_channels_ = 1;
            f->samples_per_channel_ = kFrame10ms;
        }
    }

    // One 10 ms frame: the far end's reference and the microphone in, the output out.
    void process10ms(const float* mic, const float* spk, float* out) {
        for (int n = 0; n < kFrame10ms; ++n) {
            far_.data_[n] = toPcm(spk[n]);
            near_.data_[n] = toPcm(mic[n]);
        }
        far_.samples_per_channel_ = near_.samples_per_channel_ = kFrame10ms;
        apm_->ProcessReverseStream(&far_);
        apm_->set_stream_delay_ms(delayMs_);
        apm_->ProcessStream(&near_);
        for (int n = 0; n < kFrame10ms; ++n) out[n] = near_.data_[n];
    }

    std::vector<float> run(const std::vector<float>& mic, const std::vector<float>& spk) {
        std::vector<float> out(mic.size(), 0.0f);
        for (size_t at = 0; at + kFrame10ms <= mic.size(); at += kFrame10ms)
            process10ms(&mic[at], &spk[at], &out[at]);
        return out;
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame far_, near_;
    int delayMs_;
};

class SpeexWithPreprocessor {
public:
    static constexpr int kFrame = 960;

    explicit SpeexWithPreprocessor(int tailSamples) {
        echo_ = speex_echo_state_init(kFrame, tailSamples);
        int rate = 48000;
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        pre_ = speex_preprocess_state_init(kFrame, rate);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
        int on = 1;
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
    ~SpeexWithPreprocessor() {
        speex_preprocess_state_destroy(pre_);
        speex_echo_state_destroy(echo_);
    }
    SpeexWithPreprocessor(const SpeexWithPreprocessor&) = delete;
    SpeexWithPreprocessor& operator=(const SpeexWithPreprocessor&) = delete;

    // One 960-sample frame: the microphone and the far end's reference in, the output out.
    void processFrame(const float* mic, const float* spk, float* out) {
        for (int n = 0; n < kFrame; ++n) {
            m_[n] = toPcm(mic[n]);
            s_[n] = toPcm(spk[n]);
        }
        speex_echo_cancellation(echo_, m_, s_, o_);
        speex_preprocess_run(pre_, o_);
        for (int n = 0; n < kFrame; ++n) out[n] = o_[n];
    }

    std::vector<float> run(const std::vector<float>& mic, const std::vector<float>& spk) {
        std::vector<float> out(mic.size(), 0.0f);
        for (size_t at = 0; at + kFrame <= mic.size(); at += kFrame)
            processFrame(&mic[at], &spk[at], &out[at]);
        return out;
    }

private:
    SpeexEchoState* echo_;
    SpeexPreprocessState* pre_;
    spx_int16_t m_[kFrame], s_[kFrame], o_[kFrame];
};

}  // namespace refcancel
