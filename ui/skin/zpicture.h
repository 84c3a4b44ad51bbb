// The picture control: a still picture, or an animated GIF played on a thread of its own. The thread
// and the window share the picture as shown under one lock; stopping joins the thread before anything
// it draws into is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QWidget>

#include "platform/window/window.h"

struct GifFrame
{
    QImage picture; // the frame as decoded (the logical screen, or the frame's own size)
    int width = 0, height = 0, x = 0, y = 0;
    int delay = -1;
    int disposal = 0;
};

class ZPicture : public QWidget, public Window
{
    Q_OBJECT

  public:
    explicit ZPicture(QWidget *parent = nullptr);
    ~ZPicture() override;

    // Creates the control hidden, at rect in the parent's coordinates.
    bool Create(const QRect &rect, QWidget *parent, UINT id);
    // Loads GIF resource 149.
    bool LoadGif();
    // Parses and prepares a GIF (animated when it has more than one frame) or any still picture.
    bool Load(const QByteArray &data);
    void Play();
    void Stop();
    void UnLoad();

    // A copy of the picture as it is shown now (tests and snapshots).
    QImage Snapshot() const;
    int FramesShown() const { return m_shown.load(); }
    bool IsPlaying() const { return m_bPlaying.load(); }

    int m_nWidth = 0;
    int m_nHeight = 0;
    QColor m_crBack{255, 255, 255};
    unsigned m_nDataSize = 0;
    int m_nGctSize = 0;
    bool m_bIsGif = false;
    bool m_bPrepared = false;
    QImage m_pPicture; // the single picture of a still picture or one-frame GIF
    std::vector<GifFrame> m_frames;

  protected:
    void paintEvent(QPaintEvent *e) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;

  private:
    void Prepare(int width, int height);
    void Animate();
    void RenderFrame(const GifFrame &f);
    void ApplyDisposal(const GifFrame &f);
    bool WaitStop(int ms);

    std::thread m_hThread;
    std::atomic<bool> m_bPlaying{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<unsigned> m_nCurFrame{0};
    std::atomic<int> m_shown{0};
    // The stop event: manual reset.
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stopSignalled = false;
    // The picture as shown and the area saved for disposal 3.
    mutable std::mutex m_frameMutex;
    QImage m_memory;
    QImage m_saved;
};
