// How long a press on a key of the dial pad takes to show its digit in the number box and to start its
// tone: "to the player" is the pane's Play call, "to the device" is the first sound frame the player has
// handed to the sound device (the default ALSA device; that case is skipped when it cannot be opened).
//   ui_key_latency_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include <QApplication>
#include <QMouseEvent>

#include "platform/window/platform.h"
#include "ui/pan_call.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TimedSound : ISoundOut
{
    ISoundOut *next = nullptr;
    Clock::time_point played{};
    void Play(UINT id) override
    {
        played = Clock::now();
        if (next)
            next->Play(id);
    }
    void Stop() override
    {
        if (next)
            next->Stop();
    }
};

struct Pad
{
    QWidget host;
    CPanCall pane{&host};
    TimedSound sound;

    Pad()
    {
        pane.m_rcPane = {0, 0, 282, 375};
        pane.SetSoundOut(&sound);
        pane.Create(&host);
        host.resize(282, 375);
        host.show();
        QCoreApplication::processEvents();
    }
    void Press(QWidget *button)
    {
        const QPointF at(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &release);
    }
};

Pad &ThePad()
{
    static Pad pad;
    return pad;
}

// Press → digit in the box and the key tone asked of the player (the user-interface thread's part).
void BM_KeyPressToDigitAndTone(benchmark::State &state)
{
    Pad &pad = ThePad();
    pad.sound.next = nullptr;
    for (auto _ : state) {
        pad.pane.ResetPane();
        QCoreApplication::processEvents();
        pad.sound.played = {};
        const Clock::time_point start = Clock::now();
        pad.Press(&pad.pane.m_btnKeys[5]);
        while (pad.pane.m_editNumber.text().isEmpty() || pad.sound.played == Clock::time_point{})
            QCoreApplication::processEvents();
        const Clock::time_point shown = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    }
}
BENCHMARK(BM_KeyPressToDigitAndTone)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Press → the first frame of the tone handed to the sound device.
void BM_KeyPressToToneOnTheDevice(benchmark::State &state)
{
    static SoundPlayer player;
    Pad &pad = ThePad();
    pad.sound.next = &player;
    player.Play(134); // opens the device once
    player.WaitIdle(5000);
    if (player.GetStats().started == 0) {
        state.SkipWithError("the default sound device cannot be opened");
        return;
    }
    for (auto _ : state) {
        pad.pane.ResetPane();
        player.WaitIdle(5000);
        const uint64_t before = player.GetStats().frames;
        const Clock::time_point start = Clock::now();
        pad.Press(&pad.pane.m_btnKeys[7]);
        const Clock::time_point limit = start + std::chrono::seconds(2);
        while (player.GetStats().frames == before && Clock::now() < limit)
            QCoreApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    pad.sound.next = nullptr;
}
BENCHMARK(BM_KeyPressToToneOnTheDevice)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareWindowPlatform();
    QApplication app(argc, argv);
    InitWindowLayer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
