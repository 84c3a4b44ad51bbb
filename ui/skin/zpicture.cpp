/*
 * Decodes a still picture or a GIF and shows it through one shared canvas, m_memory. Load prepares
 * the canvas, then Play either draws a still picture once or starts a thread that composes the
 * frames of an animation on it. That thread posts a message for each frame, and the window
 * repaints from the canvas. m_frameMutex guards the canvas and the saved area, while the frame
 * list has no lock and may change only when the thread is not running.
 */
#include "ui/skin/zpicture.h"

#include <QPainter>

#include "platform/window/dialog.h"
#include "ui/skin/gif_blocks.h"
#include "ui/skin/skin_image.h"

namespace {
constexpr UINT WM_PAINT = 0x000F; // a repaint request from the animation thread
}

ZPicture::ZPicture(QWidget *parent) : QWidget(parent), Window(this)
{
    setAttribute(Qt::WA_TransparentForMouseEvents); // the picture never takes a click
    CreateHandle();
}

ZPicture::~ZPicture()
{
    // Joins the thread while the members it uses still exist; destroying a joinable std::thread
    // would end the program.
    UnLoad();
}

bool ZPicture::Create(const QRect &rect, QWidget *parent, UINT id)
{
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, id);
    CreateHandle();
    hide();
    return true;
}

bool ZPicture::LoadGif()
{
    const QByteArray data = LoadResourceData(149, "GIF");
    // A missing resource leaves the current picture loaded, because the unloading happens in Load.
    if (data.isEmpty())
        return false;
    return Load(data);
}

bool ZPicture::Load(const QByteArray &data)
{
    // The old animation ends before its frames are replaced. If loading then fails, m_bPrepared
    // stays false and Play does nothing.
    UnLoad();
    if (data.isEmpty())
        return false;
    m_nDataSize = static_cast<unsigned>(data.size());
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
    if (!data.startsWith("GIF")) {
        m_pPicture = QImage::fromData(data);
        if (m_pPicture.isNull())
            return false;
        Prepare(m_pPicture.width(), m_pPicture.height());
        return true;
    }
    m_bIsGif = true;
    const GifLayout layout = WalkGif(bytes, static_cast<std::size_t>(data.size()));
    m_nWidth = layout.width;
    m_nHeight = layout.height;
    m_nGctSize = layout.gctSize;
    if (layout.frames.empty()) {
        UnLoad();
        return false;
    }
    if (layout.frames.size() == 1) {
        m_pPicture = QImage::fromData(data, "GIF");
        if (m_pPicture.isNull()) {
            UnLoad();
            return false;
        }
    } else {
        for (const GifFrameBlock &block : layout.frames) {
            // Each frame is rebuilt as a GIF of its own, so the decoder returns that frame while
            // position, delay and disposal come from the parsed block.
            const QImage picture = QImage::fromData(BuildFrameGif(bytes, layout, block), "GIF");
            if (picture.isNull())
                continue; // a frame the decoder refuses is dropped
            GifFrame f;
            f.picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            f.width = block.width;
            f.height = block.height;
            f.x = block.x;
            f.y = block.y;
            f.delay = block.delay;
            f.disposal = block.disposal;
            m_frames.push_back(std::move(f));
        }
        if (m_frames.empty()) {
            UnLoad();
            return false;
        }
    }
    Prepare(layout.width, layout.height);
    return true;
}

void ZPicture::Prepare(int width, int height)
{
    m_nWidth = width;
    m_nHeight = height;
    resize(width, height);
    // At least 1 x 1, so that a zero size still gives an image that can be painted on.
    QImage memory(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    memory.fill(palette().color(QPalette::Window));
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_memory = memory;
    }
    m_crBack = palette().color(QPalette::Button);
    m_bPrepared = true;
}

void ZPicture::Play()
{
    // A thread stays joinable until Stop joins it, so a second Play during an animation is ignored
    // and does not overwrite the running thread.
    if (!m_bPrepared || m_hThread.joinable())
        return;
    if (m_bIsGif && m_frames.size() > 1) {
        m_bStop = false;
        m_bPlaying = true;
        m_hThread = std::thread([this] { Animate(); });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        QPainter p(&m_memory);
        p.drawImage(0, 0, m_pPicture);
    }
    update();
}

void ZPicture::Stop()
{
    // The flag ends the loop and the signal cuts short a wait between frames. Both are reset after
    // the join: clearing m_bStop earlier could let the loop run on and the join wait forever. The
    // animation thread must not call this, as it cannot join itself, nor may a caller hold
    // m_frameMutex, which the thread may need to finish.
    m_bPlaying = false;
    m_bStop = true;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopSignalled = true;
    }
    m_stopCv.notify_all();
    if (m_hThread.joinable())
        m_hThread.join();
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopSignalled = false;
    }
    m_bStop = false;
}

void ZPicture::UnLoad()
{
    // Comes first because Animate reads m_frames without a lock.
    Stop();
    m_pPicture = QImage();
    m_frames.clear();
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_memory = QImage();
        m_saved = QImage();
    }
    m_nWidth = m_nHeight = 0;
    m_crBack = QColor(255, 255, 255);
    m_nCurFrame = 0;
    m_nDataSize = 0;
    m_nGctSize = 0;
    m_bIsGif = m_bPrepared = false;
    m_shown = 0;
}

QImage ZPicture::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_memory.copy();
}

bool ZPicture::WaitStop(int ms)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // Returns true at once if the stop was already signalled and false after the full time; the
    // predicate also covers spurious wake-ups.
    return m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopSignalled; });
}

void ZPicture::RenderFrame(const GifFrame &f)
{
    // The caller holds m_frameMutex. On a 100 x 80 canvas, a 20 x 10 frame at (5, 6) is cut from
    // (5, 6) if it was decoded at 100 x 80, or taken whole if decoded at 20 x 10.
    const QRect target(f.x, f.y, f.width, f.height);
    // The decoder gives the frame on the logical screen (or alone): draw the frame's own pixels.
    const QRect source = f.picture.size() == m_memory.size() ? target : f.picture.rect();
    QPainter p(&m_memory);
    // Transparent pixels of the frame let the earlier frames show through.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(target, f.picture, source);
}

void ZPicture::ApplyDisposal(const GifFrame &f)
{
    const QRect r(f.x, f.y, f.width, f.height);
    // Runs with m_frameMutex held. Disposal 2 clears the frame's area to the back colour, 3 puts
    // back what was saved before the frame was drawn, and other values leave the frame for the
    // next one to draw over.
    if (f.disposal == 2) {
        QPainter p(&m_memory);
        p.fillRect(r, m_crBack);
    } else if (f.disposal == 3 && !m_saved.isNull()) {
        QPainter p(&m_memory);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(r.topLeft(), m_saved);
        m_saved = QImage();
    }
}

void ZPicture::Animate()
{
    const HWND self = GetSafeHwnd();
    const std::size_t count = m_frames.size();
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        // A stop during a frame's delay skips its disposal, and m_nCurFrame stays on that frame.
        // When Play resumes, the disposal is made up here before the frame is drawn again.
        ApplyDisposal(m_frames[m_nCurFrame % count]);
    }
    while (!m_bStop) {
        const GifFrame &f = m_frames[m_nCurFrame % count];
        if (!f.picture.isNull()) {
            {
                std::lock_guard<std::mutex> lock(m_frameMutex);
                // The area is saved before RenderFrame changes it, since disposal 3 needs the
                // pixels from underneath.
                if (f.disposal == 3)
                    m_saved = m_memory.copy(f.x, f.y, f.width, f.height);
                RenderFrame(f);
            }
            ++m_shown;
            ::PostMessage(self, WM_PAINT);
            if (m_bStop)
                break;
            // No lock is held during the wait, so the window can paint and Stop can signal.
            WaitStop(FrameDelayMs(f.delay));
            if (m_bStop)
                break;
            std::lock_guard<std::mutex> lock(m_frameMutex);
            ApplyDisposal(f);
        }
        if (++m_nCurFrame >= count) {
            m_nCurFrame = 0;
            std::lock_guard<std::mutex> lock(m_frameMutex);
            // Every round starts on a cleared canvas; the animation repeats until it is stopped.
            m_memory.fill(m_crBack);
        }
    }
    m_bPlaying = false;
}

LRESULT ZPicture::OnMessage(UINT msg, WPARAM, LPARAM, const MessageData &)
{
    if (msg == WM_PAINT)
        update();
    return 0;
}

void ZPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The lock keeps a half-composed frame off the screen.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_memory.isNull())
        p.drawImage(0, 0, m_memory);
}
