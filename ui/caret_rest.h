// The text caret rests after a while without input: it blinks at the desktop's rate while the user works
// in the client and stands still (shown, not blinking) once no key, click, wheel or focus change has come
// for the rest time, as GTK desktops do, so that an open window left alone wakes nothing twice a second.
// The next input brings the blinking back. A desktop that does not blink the caret is left as it is.
#pragma once

#include <chrono>

#include <QObject>
#include <QTimer>

class CaretRest : public QObject
{
  public:
    static constexpr std::chrono::milliseconds kDefaultRest{10000};

    // Watches the application's input from now on; the caret blinks until `rest` passes without input.
    explicit CaretRest(std::chrono::milliseconds rest = kDefaultRest);
    // Gives the desktop's blinking back.
    ~CaretRest() override;
    CaretRest(const CaretRest &) = delete;
    CaretRest &operator=(const CaretRest &) = delete;

    bool Resting() const { return m_resting; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void Wake();
    void Rest();

    int m_flashTime = 0; // the desktop's own cursor flash time (ms), 0 when it does not blink
    bool m_resting = false;
    QTimer m_quiet;
};
