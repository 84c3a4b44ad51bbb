// Writes the call sounds of the client as WAVE files, with a resource list, into one folder:
//   call_sounds <output folder>
//
// 8 kHz mono 16-bit PCM. The key tones are the DTMF pairs of their keys; the others are 450 Hz tones in
// the usual telephone cadences (ring-back burst, busy, congestion) and the three-step special
// information tone. Every burst has 5 ms raised-cosine edges, so no sound clicks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

struct Burst
{
    double low;  // Hz, 0 = silence
    double high; // Hz of a second tone mixed in, 0 = none
    int onMs;
    int offMs;
};

void AddBurst(std::vector<int16_t> &pcm, const Burst &b)
{
    const int on = b.onMs * kRate / 1000;
    const int edge = 5 * kRate / 1000;
    const double amp = b.high > 0 ? 0.28 : 0.4;
    for (int i = 0; i < on; ++i) {
        double gain = 1.0;
        if (i < edge)
            gain = 0.5 - 0.5 * std::cos(kPi * i / edge);
        else if (i >= on - edge)
            gain = 0.5 - 0.5 * std::cos(kPi * (on - 1 - i) / edge);
        const double t = static_cast<double>(i) / kRate;
        double v = 0;
        if (b.low > 0)
            v += std::sin(2 * kPi * b.low * t);
        if (b.high > 0)
            v += std::sin(2 * kPi * b.high * t);
        pcm.push_back(static_cast<int16_t>(std::lround(v * amp * gain * 32767.0)));
    }
    pcm.insert(pcm.end(), static_cast<std::size_t>(b.offMs * kRate / 1000), int16_t{0});
}

std::vector<int16_t> Sound(const std::vector<Burst> &bursts, int repeat = 1)
{
    std::vector<int16_t> pcm;
    for (int r = 0; r < repeat; ++r)
        for (const Burst &b : bursts)
            AddBurst(pcm, b);
    return pcm;
}

void Put32(std::FILE *f, uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

void Put16(std::FILE *f, uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

bool WriteWave(const std::string &path, const std::vector<int16_t> &pcm)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    Put32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, 1); // PCM
    Put16(f, 1); // mono
    Put32(f, kRate);
    Put32(f, kRate * 2);
    Put16(f, 2);
    Put16(f, 16);
    std::fwrite("data", 1, 4, f);
    Put32(f, bytes);
    for (int16_t s : pcm)
        Put16(f, static_cast<uint16_t>(s));
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: call_sounds <output folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    struct Entry
    {
        int id;
        std::vector<int16_t> pcm;
    };
    std::vector<Entry> sounds;
    const double ring = 450;
    sounds.push_back({130, Sound({{ring, 0, 1000, 0}})});                                       // call start
    sounds.push_back({131, Sound({{950, 0, 330, 30}, {1400, 0, 330, 30}, {1800, 0, 330, 0}})}); // bad number
    sounds.push_back({132, Sound({{ring, 0, 350, 350}}, 4)});                                   // busy
    sounds.push_back({133, Sound({{ring, 0, 350, 350}}, 3)}); // far end hung up
    // Keys '0' to '9' (134-143), '#' (144), '*' (145): row and column frequencies of the DTMF keypad.
    const double rows[4] = {697, 770, 852, 941};
    const double cols[3] = {1209, 1336, 1477};
    const char *keys = "0123456789#*";
    for (int k = 0; k < 12; ++k) {
        const char c = keys[k];
        int row = 3, col = 1; // '0'
        if (c >= '1' && c <= '9') {
            row = (c - '1') / 3;
            col = (c - '1') % 3;
        } else if (c == '#') {
            col = 2;
        } else if (c == '*') {
            col = 0;
        }
        sounds.push_back({134 + k, Sound({{rows[row], cols[col], 120, 0}})});
    }
    sounds.push_back({146, Sound({{ring, 0, 700, 700}}, 2)});                   // congestion (spare)
    sounds.push_back({147, Sound({{950, 0, 250, 0}, {1400, 0, 250, 250}}, 2)}); // no balance
    sounds.push_back({148, Sound({{ring, 0, 700, 700}}, 3)});                   // refused

    std::string qrc = "<RCC>\n  <qresource prefix=\"/WAVE\">\n";
    for (const Entry &e : sounds) {
        const std::string name = std::to_string(e.id) + ".wav";
        if (!WriteWave(out + "/" + name, e.pcm)) {
            std::fprintf(stderr, "call_sounds: cannot write %s/%s\n", out.c_str(), name.c_str());
            return 1;
        }
        qrc += "    <file alias=\"" + std::to_string(e.id) + "\">" + name + "</file>\n";
    }
    qrc += "  </qresource>\n</RCC>\n";
    std::FILE *f = std::fopen((out + "/sounds.qrc").c_str(), "w");
    if (f == nullptr)
        return 1;
    std::fputs(qrc.c_str(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
