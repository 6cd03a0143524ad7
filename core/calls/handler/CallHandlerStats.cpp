// The call handler's statistics: the once-a-second monitoring tick (live
// statistics for the displays, the network judgement, the per-second
// measures), the statistics displays, and the per-call statistics file from
// the connection to the end of the call.

#include <string>

#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/host/CallCore.h"
#include "calls/host/CallStatisticsSender.h"
#include "calls/stats/CallMeasures.h"
#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/stats/CallStatsFiles.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/stats/NetworkEvaluator.h"
#include "calls/stats/RtpRateStats.h"
#include "capability/Capability.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTarget.h"
#include "media/handler/MediumFecRxControl.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerV.h"
#include "rtp/ratecontrol/AIBC_Connections2.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpSessionTypes.h"

// The once-a-second tick reads every medium once into samples on its stack, feeds them to the two
// display monitors under statsMutex_, and then, with the mutex let go, uses the same samples for
// the network judgement and the measures. Results that outlive the tick, such as the encryption
// flags and the network state mask, are kept in atomics, so their getters take no lock. The
// monitors and the statistics target are counted references guarded by statsMutex_; starting or
// stopping a display changes what the next tick samples. The statistics file is opened by
// startStatistics and closed by finishStatistics, which does nothing unless a target is held.
std::atomic<bool> CallHandler::noDisplayFactoryLogged_{false};

namespace {

// The position is the CallStats medium index and the value the call-control type. The order must
// follow the CallStats constants: the tick uses one index for both, and readMedium casts the
// handler by it.
constexpr int kMediumTypes[CallStats::MEDIUM_COUNT] = {TlcMedium::AUDIO, TlcMedium::VIDEO,
                                                       TlcMedium::VIDEO_H239, TlcMedium::H224};

// What one tick reads of one medium: its handler (counted) and the sample's
// input, filled only for a medium whose handler and call-control medium
// exist and which the negotiated description names.
struct TickMedium {
    // Held until the tick ends, because the handler is used again after statsMutex_ is released.
    UniRef<MediumHandler> handler;
    // The monitors, the judgement and the measures get pointers into this, so it must stay in
    // place for the whole tick.
    CallStatsMediumInput input;
    bool present = false;
};

// Runs under statsMutex_. It leaves the sample untouched, with present false, when the handler,
// its medium or the negotiated section is absent.
void readMedium(TickMedium& m, int medium, bool withFrames) {
    TlcMedium* tlc = m.handler ? m.handler->getMedium() : nullptr;
    // A medium without a section in the negotiated description is not part
    // of the call: its slots keep their initial values.
    if (tlc == nullptr || !tlc->hasNegotiatedSection()) return;
    m.present = true;
    CallStatsMediumInput& in = m.input;
    // A copy, so that the totals, the displays, the judgement and the measures of one tick all
    // work from the same figures.
    in.stats = tlc->getStatistics();
    in.capability[CallStats::DIR_RX] = UniRef<Capability>::adopt(tlc->getCurrentRxCapability());
    in.capability[CallStats::DIR_TX] = m.handler->getOutputCapability();
    in.maxBitrate[CallStats::DIR_RX] = tlc->getMaxInput();
    in.maxBitrate[CallStats::DIR_TX] = tlc->getMaxOutput();
    in.encoderBitrate = m.handler->getEncoderBitrate();
    in.encryptionSuite[CallStats::DIR_RX] = m.handler->getRxEncryptionSuite();
    in.encryptionSuite[CallStats::DIR_TX] = m.handler->getTxEncryptionSuite();
    // Without a session the NACK, FEC and address fields keep their initial values.
    if (const UniRef<RtpSession> session = tlc->getSession()) {
        in.hasRtpSession = true;
        in.sendsNack = session->isNackEnabled();
        in.fecActive = session->isFecActive();
        // Only a session built on sockets can give remote addresses; socketSession tells the
        // reader whether they were asked for.
        if (const auto* sockets = dynamic_cast<const RtpSessionDSocket*>(session.get())) {
            in.socketSession = true;
            // Kind 1 (source) for what arrives, 2 (destination) for what is
            // sent.
            static constexpr int kDirections[2] = {RtpSessionTypes::DIR_SRC,
                                                   RtpSessionTypes::DIR_DST};
            // The direction index picks both the kind and the slot: 0 puts the source addresses in
            // the receive slots, 1 the destination addresses in the transmit slots.
            for (int d = 0; d < CallStats::DIRECTION_COUNT; ++d) {
                sockets->getAddress(RtpSessionTypes::SITE_REMOTE, kDirections[d],
                                    RtpSessionTypes::PROTO_RTP, RtpSessionTypes::CTX_CURRENT,
                                    in.rtpAddress[d]);
                sockets->getAddress(RtpSessionTypes::SITE_REMOTE, kDirections[d],
                                    RtpSessionTypes::PROTO_RTCP, RtpSessionTypes::CTX_CURRENT,
                                    in.rtcpAddress[d]);
            }
        }
    }
    if (withFrames &&
        (medium == CallStats::MEDIUM_VIDEO || medium == CallStats::MEDIUM_PRESENTATION)) {
        MediumVideoFrameStats frames[2];
        // The cast is unchecked. It relies on kMediumTypes giving the video and presentation
        // indices handlers of the video kind.
        static_cast<MediumHandlerV*>(m.handler.get())->takeFrameStatistics(&frames[0], &frames[1]);
        for (int d = 0; d < CallStats::DIRECTION_COUNT; ++d) {
            in.frames[d].width = frames[d].width;
            in.frames[d].height = frames[d].height;
            in.frames[d].intraFrames = frames[d].intraFrames;
            // The frames the handler counts as lost are what the sample carries as codec errors.
            in.frames[d].codecErrors = frames[d].lostFrames;
        }
    }
}

// The type is tested as a bit mask, so other bits may be set beside the Opus one; a null
// capability counts as not Opus.
bool isOpus(const UniRef<Capability>& capability) {
    return capability && (capability->getType() & Capability::TYPE_OPUS) != 0;
}

}  // namespace

void CallHandler::onNetworkQuality() {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    // Declared outside the locked block because the judgement and the measures below still read it
    // after the unlock.
    TickMedium media[CallStats::MEDIUM_COUNT];
    for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m)
        media[m].handler = UniRef<MediumHandler>::adopt(mediumHandler(kMediumTypes[m]));

    const UniStr tag = getTag();
    {
        std::lock_guard<UniMutex> guard(statsMutex_);
        // The frame figures start again at every take: only a sample that a
        // display reads takes them.
        const bool sampling = guiStatsMonitor_ || listenerStatsMonitor_;
        // The media are read even when no display is on, since the totals, reception figures and
        // encryption flags need them too.
        for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m) readMedium(media[m], m, sampling);

        // The totals count the audio, video and presentation.
        int rxTotal = 0;
        int txTotal = 0;
        // Stops before the data medium. With receive rates of 64 for audio, 1000 for video and 4
        // for data, and no presentation, rxTotal is 1064.
        for (int m = 0; m < CallStats::MEDIUM_DATA; ++m) {
            if (!media[m].present) continue;
            rxTotal += RtpRateStats::receive(media[m].input.stats).curBitrate;
            txTotal += RtpRateStats::transmit(media[m].input.stats).curBitrate;
        }
        for (TickMedium& m : media) {
            if (!m.present) continue;
            // The interval's counts, not those of the whole call, go to the handler; unlike the
            // totals, this loop includes the data medium.
            const RtpStats& period = m.input.stats.interval;
            MediumReceptionStats reception;
            reception.timeMs = nowMs();
            reception.received = period.rxRtpPacketsCount;
            reception.lost = period.rxRtpPacketsLostCount;
            reception.lossPercent = period.rxRtpPacketsLostPercentage;
            reception.fecReceived = period.rxFecPacketsCount;
            reception.fecRestored = period.rxFecPacketsRecoveredCount;
            m.handler->onReceptionStatistics(reception);
        }
        bitrates_[0] = rxTotal;
        bitrates_[1] = txTotal;

        // A null entry tells the monitors that the medium is not part of the call.
        const CallStatsMediumInput* inputs[CallStats::MEDIUM_COUNT];
        for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m)
            inputs[m] = media[m].present ? &media[m].input : nullptr;
        if (guiStatsMonitor_) guiStatsMonitor_->sample(inputs);
        if (listenerStatsMonitor_) listenerStatsMonitor_->sample(inputs);

        // Once a drop has been received the flags are no longer updated and keep their last
        // values.
        if (!call->isDropReceived()) {
            // The media the call has decide; one without media is not
            // encrypted.
            bool all = false;
            bool any = false;
            for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m) {
                const bool encrypted =
                    media[m].present && RtpRateStats::receive(media[m].input.stats).isEncrypted();
                // An absent medium is stored as not encrypted, but skipped below so that it does
                // not spoil the joint result.
                mediaEncrypted_[m].store(encrypted);
                if (!media[m].present) continue;
                // The first present medium sets the value and later ones can only lower it.
                // Encrypted audio with plain video goes true, then false; with no media, any stays
                // false and so does the stored flag.
                all = any ? all && encrypted : encrypted;
                any = true;
            }
            allMediaEncrypted_.store(any && all);
        }
    }

    const TlcMedium* tlcMedia[CallStats::MEDIUM_COUNT];
    for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m)
        tlcMedia[m] = media[m].present ? media[m].handler->getMedium() : nullptr;
    // assess reads entries 0 to 2 as audio, video and presentation, so kMedia must be at least 3
    // and no more than MEDIUM_COUNT.
    const RtpSessionStats* snapshots[call_measures::kMedia];
    for (int m = 0; m < call_measures::kMedia; ++m)
        snapshots[m] = media[m].present ? &media[m].input.stats : nullptr;

    // This check also covers the null tests for networkEvaluator_ and rateController_, which are
    // used below without another one.
    if (canEvaluateNetwork(call.get(), tlcMedia)) {
        NetworkEvaluationInput input;
        input.nowMs = static_cast<int32_t>(nowMs());
        input.localDrift = rateController_->getDrift();
        input.rateControlRecovering =
            rateController_->getState() == AIBC_Connections2::STATE_RECOVER;
        input.rxRequest = NetworkEvaluator::receiveRequest(rateController_->getLastRequested(),
                                                           rateController_->getConfiguredRate());
        // The leg reports must be offered before assess is called, so that this tick's judgement
        // can take them into account.
        for (int m = 0; m < CallStats::MEDIUM_DATA; ++m) {
            if (!media[m].present) continue;
            // Group A reports what this side receives, group B what it
            // sends (with the packets the far end expected and lost).
            MediumLegReport received;
            MediumLegReport sent;
            media[m].handler->getLegReports(received, sent);
            networkEvaluator_->offerRxReport({received.value, received.timeMs, 0, 0});
            networkEvaluator_->offerTxReport(
                {sent.value, sent.timeMs, sent.extra[0], sent.extra[1]});
        }
        if (media[CallStats::MEDIUM_AUDIO].present) {
            input.rxOpus =
                isOpus(media[CallStats::MEDIUM_AUDIO].input.capability[CallStats::DIR_RX]);
            input.txOpus =
                isOpus(media[CallStats::MEDIUM_AUDIO].input.capability[CallStats::DIR_TX]);
        }
        const NetworkQualityReport report =
            networkEvaluator_->assess(input, snapshots[0], snapshots[1], snapshots[2], tag.c_str());
        // The mask is stored before the event goes out, so whoever handles the event and asks for
        // the mask gets the new one.
        networkStateMask_.store(networkEvaluator_->getStateMask());
        networkEvaluations_.fetch_add(1);
        // Event 0 means there is nothing to report. The core is called without statsMutex_ held,
        // so its handling may use the getters that take it.
        if (report.event != 0) {
            core_->onCallEvent(lineIndex(), report.event, report.detail);
            if (logger_->isEnabledFor(UniLogger::LEVEL_INFO))
                logger_->info("%s: %s", tag.c_str(), NetworkEvaluator::reportText(report).c_str());
        }
    }

    // The measures do not depend on the judgement: they are pushed even when the network could not
    // be evaluated.
    if (measureRepo_->isEnabled()) call_measures::push(*measureRepo_, snapshots);
}

// Needs a connected call, an evaluator, a rate controller and at least one medium whose outgoing
// RTCP flags include leg reports.
bool CallHandler::canEvaluateNetwork(TlcCall* call, const TlcMedium* const media[4]) const {
    if (!connected_.load() || !networkEvaluator_ || rateController_ == nullptr) return false;
    if (call->getState() != TlcCallState::CONNECTED) return false;
    // The far end sends the leg reports that the judgement reads.
    for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m) {
        if (media[m] && (media[m]->getOutputRtcpFlags() & RtpSessionTypes::RTCP_LEGR)) return true;
    }
    return false;
}

int CallHandler::getNetworkStateMask() const {
    return networkStateMask_.load();
}

// An index outside the media answers false before the array is touched.
bool CallHandler::isMediumEncrypted(int medium) const {
    return medium >= 0 && medium < CallStats::MEDIUM_COUNT && mediaEncrypted_[medium].load();
}

// ---- the displays --------------------------------------------------------------------------

void CallHandler::startGuiStatistics(bool on) {
    // Takes the monitor being stopped out of the locked block; it stays empty when a display is
    // started.
    UniRef<CallStatsMonitor> old;
    {
        std::lock_guard<UniMutex> guard(statsMutex_);
        if (!on) {
            // The move empties the member, so the next tick no longer samples this display, and a
            // second stop finds nothing to do.
            old = std::move(guiStatsMonitor_);
        } else if (!guiStatsMonitor_ && getTlcCall()) {
            bool noFactory = false;
            const UniRef<CallStatsMonitorListener> display =
                CallStatsDisplayFactory::createRegistered(lineIndex(), &noFactory);
            if (!display) {
                // A factory that fails is logged at every attempt. A missing factory is warned
                // about once for all call handlers, as the flag is static.
                if (!noFactory) {
                    logger_->error("%s: The statistics display could not be made.",
                                   getTag().c_str());
                } else if (!noDisplayFactoryLogged_.exchange(true)) {
                    logger_->warn(
                        "%s: No statistics display is available; calls show no "
                        "statistics overlay.",
                        getTag().c_str());
                }
                return;
            }
            auto monitor = UniRef<CallStatsMonitor>::adopt(
                new CallStatsMonitor(lineIndex(), CallStats::DEFAULT_HISTORY));
            // The listener is set before the start, and the member only after it, so a tick never
            // samples a monitor that is not yet running.
            monitor->setListener(display.get());
            monitor->start();
            guiStatsMonitor_ = monitor;
        }
    }
    // Outside the lock: the last release waits for the monitor's thread.
    old.reset();
}

// Works like the GUI display with a monitor of its own, but its listener comes from the core, and
// a line without one is only noted in the log.
void CallHandler::startListenerStatistics(bool on) {
    UniRef<CallStatsMonitor> old;
    {
        std::lock_guard<UniMutex> guard(statsMutex_);
        if (!on) {
            old = std::move(listenerStatsMonitor_);
        } else if (!listenerStatsMonitor_ && getTlcCall()) {
            const auto listener =
                UniRef<CallStatsMonitorListener>::adopt(core_->getStatisticsListener(lineIndex()));
            if (!listener) {
                logger_->info("%s: No statistics listener is registered for the line.",
                              getTag().c_str());
                return;
            }
            auto monitor = UniRef<CallStatsMonitor>::adopt(
                new CallStatsMonitor(lineIndex(), CallStats::DEFAULT_HISTORY));
            monitor->setListener(listener.get());
            monitor->start();
            listenerStatsMonitor_ = monitor;
        }
    }
    old.reset();
}

// The caller gets its own reference, or null when the display is off. If the display is stopped
// meanwhile, the caller may hold the last one, and its release then waits for the monitor's
// thread.
UniRef<CallStatsMonitor> CallHandler::getGuiStatsMonitor() const {
    std::lock_guard<UniMutex> guard(statsMutex_);
    return guiStatsMonitor_;
}

UniRef<CallStatsMonitor> CallHandler::getListenerStatsMonitor() const {
    std::lock_guard<UniMutex> guard(statsMutex_);
    return listenerStatsMonitor_;
}

// ---- the per-call statistics file ---------------------------------------------------------

UniRef<MeasureTarget> CallHandler::getStatisticsTarget() const {
    std::lock_guard<UniMutex> guard(statsMutex_);
    return statisticsTarget_;
}

void CallHandler::startStatistics() {
    {
        std::lock_guard<UniMutex> guard(statsMutex_);
        // A target already held means the file is running, so a repeated start changes nothing.
        if (statisticsTarget_) return;
    }
    if (!call_stats_files::isClientStatsEnabled(core_->isPellamorMode(), core_->getCfgParams()))
        return;
    const std::string prefix = std::string(getTag().c_str()) + ": ";
    UniRef<MeasureTarget> target = call_stats_files::defineCallStatsFile(
        *measureRepo_, core_->getReportFolder(), lineIndex(), logger_, prefix.c_str());
    // Without a target no member is set and no call info is written, so the later finish is a
    // no-op as well.
    if (!target) return;
    // The info file's name is the statistics file's with ".info" added: "a.csv" gives
    // "a.csv.info". finishStatistics builds the same path again, so the two must change together.
    const UniStr infoPath((std::string(target->getFileName().c_str()) + ".info").c_str());
    {
        std::lock_guard<UniMutex> guard(statsMutex_);
        statisticsTarget_ = target;
    }
    // The sender is optional; without it the statistics file is still kept, only the info file is
    // not written.
    if (CallStatisticsSender* sender = core_->getStatisticsSender())
        sender->writeCallInfo(infoPath, lineIndex());
}

void CallHandler::finishStatistics() {
    UniRef<MeasureTarget> target;
    {
        std::lock_guard<UniMutex> guard(statsMutex_);
        // Moving the target out under the lock makes a second finish return at the null check and
        // lets a new file be started.
        target = std::move(statisticsTarget_);
    }
    if (!target) return;
    if (CallStatisticsSender* sender = core_->getStatisticsSender()) {
        const UniStr infoPath((std::string(target->getFileName().c_str()) + ".info").c_str());
        // The call's end is added before the file is finished, because the target, whose name
        // gives the path, is handed over in the next step.
        sender->appendCallEnd(infoPath, lineIndex(), getServerCallLegId());
    }
    const UniStr done =
        call_stats_files::finishCallStatsFile(*measureRepo_, std::move(target), logger_);
    logger_->info("%s: Statistics file \"%s\".", getTag().c_str(), done.c_str());
}
