// The logged-in client under Xvfb and openbox, its main window tapped as a touchpad taps: a press and its
// release at once (xdotool click 1) on the title bar and on the call pane's free area, five times each,
// every tap followed by a pointer move of 150 pixels. The window stays where it was: a move started by
// the press after its release would follow the pointer with the button up. A press held while the pointer
// moves still moves the window. Screenshots go to test-output/window_tap.
//
// Each step waits for what shows that the one before it is done: the pointer's move ends on a button of
// the window, whose hover look shows once the client has handled the tap and the move; a change of the
// desktops' count, which the window manager makes on request, shows that it has handled everything asked
// of it before (a move it was told to start, the pointer's moves).
#include <gtest/gtest.h>

#include "support/bundled_service.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/temp_home.h"
#include "support/test_output.h"
#include "support/xvfb_session.h"

namespace {

using std::chrono::seconds;

struct Point
{
    int x = 0, y = 0;
    bool operator==(const Point &) const = default;
};

std::string Text(Point p)
{
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

// A place to tap, in the main window's coordinates, and the button that the pointer reaches 150 pixels
// to the right of it (left, top, width, height).
struct TapPlace
{
    const char *name;
    Point tap;
    int button[4];
};

// The title bar left of the caption buttons, the close button 150 pixels on; the call pane's left margin
// (the pane at (1, 137)) beside the key "4", the key "5" 150 pixels on.
const TapPlace kPlaces[] = {
    {"the title bar", {110, 12}, {249, 1, 32, 17}},
    {"the call pane's free area", {12, 350}, {104, 340, 74, 34}},
};

class Screen
{
  public:
    explicit Screen(const XvfbSession &x) : m_x(x) {}

    Point Position(const std::string &window) const
    {
        const std::string shell = m_x.Run("xdotool getwindowgeometry --shell " + window);
        auto value = [&](const std::string &key) {
            const std::size_t at = shell.find("\n" + key + "=");
            return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 2);
        };
        return {value("X"), value("Y")};
    }
    // A checksum of the screen's pixels in that rectangle.
    std::string Crop(int x, int y, int w, int h) const
    {
        return m_x
            .Run("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                 std::to_string(x) + "+" + std::to_string(y) + " rgb:- | md5sum")
            .substr(0, 32);
    }
    int Desktops() const
    {
        const std::string text = m_x.Run("xprop -root _NET_NUMBER_OF_DESKTOPS");
        const std::size_t at = text.find(" = ");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 3);
    }
    // Waits until the window manager has handled all that was asked of it so far: it changes the count of
    // desktops on request, after the requests and input that came before.
    bool WindowManagerCaughtUp() const
    {
        const int next = Desktops() == 4 ? 5 : 4;
        m_x.Run("xdotool set_num_desktops " + std::to_string(next));
        return XvfbSession::WaitUntil([&] { return Desktops() == next; }, seconds(20));
    }
    // Puts the window back at `at` (after a move), once the window manager lets go of it.
    bool PutBack(const std::string &window, Point at) const
    {
        m_x.Run("xdotool windowmove " + window + " " + std::to_string(at.x) + " " + std::to_string(at.y));
        return XvfbSession::WaitUntil([&] { return Position(window) == at; }, seconds(20));
    }

  private:
    const XvfbSession &m_x;
};

TEST(WindowTapXvfb, TapsLeaveTheWindowInPlaceAndAHeldPressMovesIt)
{
    if (const std::string why = XvfbSession::MissingTools(); !why.empty())
        GTEST_SKIP() << why;
    if (!BundledService::Available())
        GTEST_SKIP() << "needs the bundled local service";
    TempHome home;
    XvfbSession x;
    ASSERT_TRUE(x.Ready());
    BundledService service("127.0.19.7", home.Path() + "/service.log");
    ASSERT_GT(service.Port(), 0);
    const std::string log = home.DataFolder() + "log/pl.log";
    const auto parlo = StartClient(ClientEnv(x.Display(), service.Host(), std::to_string(service.Port())),
                                   home.Path() + "/parlo.out");
    const std::string window = WaitMainWindow(x, seconds(20));
    ASSERT_FALSE(window.empty());
    const std::string out = TestOutputFolder("window_tap", true);
    const Screen screen(x);

    TypeLogIn(x, window, "10001", "123456");
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return ReadFile(log).find("taskname=GetUserInfo") != std::string::npos; }, seconds(30)))
        << ReadFile(log);
    // The call pane is up once its key "5" is painted, and stays the same while the pointer is away.
    const Point origin = screen.Position(window);
    ASSERT_GE(origin.x, 0);
    x.Run("xdotool mousemove 5 5");
    ASSERT_TRUE(x.Screenshot(out + "1_logged_in.png"));

    for (const TapPlace &place : kPlaces) {
        const Point tap{origin.x + place.tap.x, origin.y + place.tap.y};
        const int *b = place.button;
        const std::string idle = screen.Crop(origin.x + b[0], origin.y + b[1], b[2], b[3]);
        for (int i = 1; i <= 5; ++i) {
            SCOPED_TRACE(std::string(place.name) + ", tap " + std::to_string(i));
            const Point before = screen.Position(window);
            ASSERT_EQ(before, origin);
            // The pointer rests on the place and the button 150 pixels on shows its plain look.
            x.Run("xdotool mousemove " + std::to_string(tap.x) + " " + std::to_string(tap.y));
            ASSERT_TRUE(XvfbSession::WaitUntil(
                [&] { return screen.Crop(origin.x + b[0], origin.y + b[1], b[2], b[3]) == idle; },
                seconds(20)));
            x.Run("xdotool click 1 mousemove_relative 150 0");
            // The client has handled the tap and the move once the button shows its hover look, unless
            // the window went along with the pointer.
            EXPECT_TRUE(XvfbSession::WaitUntil(
                [&] {
                    return screen.Crop(origin.x + b[0], origin.y + b[1], b[2], b[3]) != idle ||
                           screen.Position(window) != before;
                },
                seconds(20)));
            // Whatever move the client asked for has begun; one more pointer move would take the window.
            ASSERT_TRUE(screen.WindowManagerCaughtUp());
            x.Run("xdotool mousemove_relative 1 0");
            ASSERT_TRUE(screen.WindowManagerCaughtUp());
            const Point after = screen.Position(window);
            EXPECT_EQ(after, before) << "the window followed the pointer from " << Text(before) << " to "
                                     << Text(after) << " after a tap";
            if (after != before) {
                x.Snap(out + "stuck_" + std::to_string(&place - kPlaces) + "_" + std::to_string(i) + ".png");
                x.Run("xdotool click 1"); // the release that ends the window manager's move
                ASSERT_TRUE(screen.WindowManagerCaughtUp());
                ASSERT_TRUE(screen.PutBack(window, origin));
            }
        }
    }
    x.Run("xdotool mousemove 5 5");
    EXPECT_TRUE(x.Screenshot(out + "2_after_taps.png"));

    // A press held while the pointer moves 150 pixels takes the window along, and it stays there after the
    // release. The move begins once the client has handled the press: the pointer steps a pixel at a time
    // until the window goes along, then moves 150 pixels (and on by a pixel and back, so the window manager
    // gets a move while it is behind).
    for (const TapPlace &place : kPlaces) {
        SCOPED_TRACE(std::string(place.name) + ", held press");
        const Point tap{origin.x + place.tap.x, origin.y + place.tap.y};
        x.Run("xdotool mousemove " + std::to_string(tap.x) + " " + std::to_string(tap.y) + " mousedown 1");
        ASSERT_TRUE(XvfbSession::WaitUntil(
            [&] {
                x.Run("xdotool mousemove_relative 1 0");
                return screen.Position(window) != origin;
            },
            seconds(20)))
            << "the window does not go along with a held press";
        const Point began = screen.Position(window);
        const Point moved{began.x + 150, began.y};
        x.Run("xdotool mousemove_relative 150 0");
        EXPECT_TRUE(XvfbSession::WaitUntil(
            [&] {
                x.Run("xdotool mousemove_relative 1 0 mousemove_relative -- -1 0");
                return screen.Position(window) == moved;
            },
            seconds(20)))
            << "at " << Text(screen.Position(window)) << ", not " << Text(moved);
        x.Run("xdotool mouseup 1");
        ASSERT_TRUE(screen.WindowManagerCaughtUp());
        EXPECT_EQ(screen.Position(window), moved);
        if (&place == kPlaces) {
            EXPECT_TRUE(x.Screenshot(out + "3_moved_by_a_held_press.png"));
        }
        ASSERT_TRUE(screen.PutBack(window, origin));
    }
}

} // namespace
