// Synthetic scene: a test chart with a Siemens star, fine lines, a
// checkerboard and colour patches, kept in YUV 4:2:0 at several blur
// levels so that one frame is a blend, a tone curve and an encode.
#include "scene.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace SCRSDK::detail {

namespace {

constexpr int W = kSceneWidth;
constexpr int H = kSceneHeight;
// The chroma planes are half the scene's size in each direction, as 4:2:0 sampling requires. This
// assumes the scene's dimensions are even.
constexpr int CW = W / 2;
constexpr int CH = H / 2;
// Box-blur radii of the blur levels (luma; chroma uses half).
constexpr std::array<int, 8> kRadii = {0, 1, 2, 3, 5, 8, 12, 17};
// Eight levels, so blur values run from 0 to 7.
constexpr int kLevels = static_cast<int>(kRadii.size());

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> px;
};

struct Level {
    Plane y, u, v;
};

struct Scene {
    std::vector<Level> levels;
};

struct Rgb {
    float r, g, b;
};

// Linear blend: t = 0 gives a, and t = 1 gives b.
Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Colour of the chart at scene pixel (x, y), 0..255 per channel.
Rgb chartColour(float x, float y) {
    // Each element below overwrites what came before it, so where areas overlap the later one
    // wins. The background is a gradient whose sky ends at 62% of the height.
    const float horizon = H * 0.62f;
    Rgb c;
    if (y < horizon) {
        c = mix(Rgb{70, 120, 200}, Rgb{170, 200, 235}, y / horizon);
    } else {
        c = mix(Rgb{110, 130, 70}, Rgb{70, 80, 45}, (y - horizon) / (H - horizon));
    }
    // Sun.
    {
        const float dx = x - 870, dy = y - 90;
        if (dx * dx + dy * dy < 45 * 45) {
            c = Rgb{250, 235, 150};
        }
    }
    // Siemens star in the centre.
    {
        const float dx = x - W / 2.0f, dy = y - H / 2.0f;
        const float r = std::sqrt(dx * dx + dy * dy);
        // The star has a radius of 150, a dark rim beyond radius 146 and a grey dot inside radius
        // 4.
        if (r < 150) {
            if (r > 146) {
                c = Rgb{20, 20, 20};
            } else if (r < 4) {
                c = Rgb{128, 128, 128};
            } else {
                const float a = std::atan2(dy, dx);
                // Each sector is π/18 wide and half of it is dark, giving 36 dark and 36 light
                // wedges. Adding 10π keeps fmod's argument positive, since atan2 returns values
                // from -π to π.
                const bool dark =
                    std::fmod(a + 10 * static_cast<float>(M_PI), static_cast<float>(M_PI) / 18) <
                    static_cast<float>(M_PI) / 36;
                c = dark ? Rgb{15, 15, 15} : Rgb{240, 240, 240};
            }
        }
    }
    // Checkerboard on the left.
    if (x >= 60 && x < 260 && y >= 240 && y < 440) {
        // 10-pixel squares, 20 across and 20 down.
        const int cx = static_cast<int>(x - 60) / 10, cy = static_cast<int>(y - 240) / 10;
        c = ((cx + cy) % 2 == 0) ? Rgb{235, 235, 235} : Rgb{25, 25, 25};
    }
    // Fine vertical lines of growing spacing, top left.
    if (y >= 40 && y < 140 && x >= 60 && x < 380) {
        const int xi = static_cast<int>(x) - 60;
        const int group = xi / 80;        // 4 groups
        const int period = 2 + group * 2; // 2, 4, 6, 8 pixels
        c = (xi % period) < period / 2 ? Rgb{10, 10, 10} : Rgb{245, 245, 245};
    }
    // Colour patches on the right.
    if (x >= 740 && x < 964 && y >= 250 && y < 418) {
        static const Rgb patches[12] = {{115, 82, 68},  {194, 150, 130}, {98, 122, 157},
                                        {87, 108, 67},  {133, 128, 177}, {103, 189, 170},
                                        {214, 126, 44}, {80, 91, 166},   {193, 90, 99},
                                        {94, 60, 108},  {157, 188, 64},  {224, 163, 46}};
        // 56-pixel cells, four across and three down, each with a 4-pixel dark border on its left
        // and top. The patch index is row*4 + column.
        const int px = static_cast<int>(x - 740), py = static_cast<int>(y - 250);
        if (px % 56 >= 4 && py % 56 >= 4) {
            c = patches[(py / 56) * 4 + px / 56];
        } else {
            c = Rgb{30, 30, 30};
        }
    }
    // Stripes like lines of text, bottom.
    if (y >= 560 && y < 640 && x >= 300 && x < 724) {
        const int row = static_cast<int>(y - 560) / 10;
        const int xi = static_cast<int>(x) - 300;
        // Ink appears only on the first 6 rows of every 10; the two modulo terms break each line
        // into word-like gaps.
        const bool ink = (static_cast<int>(y) % 10) < 6 && ((xi * 7 + row * 13) / 9) % 5 != 0 &&
                         (xi / 3 + row) % 7 != 0;
        c = ink ? Rgb{30, 30, 35} : Rgb{225, 222, 210};
    }
    return c;
}

std::uint8_t clampByte(float v) {
    // Rounds to the nearest integer and clamps to 0..255.
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// One box-blur pass along rows or columns. It uses a running sum, so the cost does not depend on
// r, and pixels beyond the edge repeat the edge pixel. With r = 1, each output is the rounded mean
// of three neighbours: 10, 20 and 40 give 23.
void boxBlurPass(const Plane& in, Plane& out, int r, bool horizontal) {
    out.width = in.width;
    out.height = in.height;
    out.px.resize(in.px.size());
    const int w = in.width, h = in.height;
    const int n = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const int div = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> int {
            i = std::clamp(i, 0, n - 1);
            return horizontal ? in.px[static_cast<std::size_t>(l) * w + i]
                              : in.px[static_cast<std::size_t>(i) * w + l];
        };
        int sum = 0;
        for (int i = -r; i <= r; ++i) {
            sum += at(i);
        }
        for (int i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint8_t>((sum + div / 2) / div);
            if (horizontal) {
                out.px[static_cast<std::size_t>(l) * w + i] = v;
            } else {
                out.px[static_cast<std::size_t>(i) * w + l] = v;
            }
            // Slides the window: adds the pixel entering at i+r+1 and removes the one leaving at
            // i-r.
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

// Two horizontal and two vertical passes; repeating the box smooths its response. An r of 0
// returns an unblurred copy.
Plane blurred(const Plane& in, int r) {
    if (r <= 0) {
        return in;
    }
    Plane a = in, b;
    for (int pass = 0; pass < 2; ++pass) {
        boxBlurPass(a, b, r, true);
        boxBlurPass(b, a, r, false);
    }
    return a;
}

Scene buildScene() {
    Level sharp;
    sharp.y = Plane{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H)};
    sharp.u = Plane{CW, CH, std::vector<std::uint8_t>(static_cast<std::size_t>(CW) * CH)};
    sharp.v = sharp.u;
    // Chroma stays in float at full size until the 2x2 average, so it is rounded only once.
    std::vector<float> cb(static_cast<std::size_t>(W) * H), cr(cb.size());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // 2x2 supersampling for smooth edges.
            Rgb acc{0, 0, 0};
            for (int s = 0; s < 4; ++s) {
                // Four samples taken at the quarter points of the pixel, then averaged.
                const Rgb c = chartColour(x + 0.25f + 0.5f * (s & 1), y + 0.25f + 0.5f * (s >> 1));
                acc.r += c.r / 4;
                acc.g += c.g / 4;
                acc.b += c.b / 4;
            }
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            // Full-range BT.601 conversion, the one JFIF JPEG uses.
            sharp.y.px[i] = clampByte(0.299f * acc.r + 0.587f * acc.g + 0.114f * acc.b);
            cb[i] = 128 - 0.168736f * acc.r - 0.331264f * acc.g + 0.5f * acc.b;
            cr[i] = 128 + 0.5f * acc.r - 0.418688f * acc.g - 0.081312f * acc.b;
        }
    }
    for (int y = 0; y < CH; ++y) {
        for (int x = 0; x < CW; ++x) {
            const std::size_t i0 = static_cast<std::size_t>(2 * y) * W + 2 * x;
            const std::size_t i1 = i0 + W;
            const std::size_t o = static_cast<std::size_t>(y) * CW + x;
            // Each chroma sample averages the 2x2 block of pixels it covers.
            sharp.u.px[o] = clampByte((cb[i0] + cb[i0 + 1] + cb[i1] + cb[i1 + 1]) / 4);
            sharp.v.px[o] = clampByte((cr[i0] + cr[i0 + 1] + cr[i1] + cr[i1 + 1]) / 4);
        }
    }
    Scene scene;
    scene.levels.reserve(kLevels);
    for (int l = 0; l < kLevels; ++l) {
        Level level;
        level.y = blurred(sharp.y, kRadii[l]);
        // Chroma gets half the luma radius because its planes are half size. Level 1 therefore
        // leaves chroma unblurred, since 1/2 is 0.
        level.u = blurred(sharp.u, kRadii[l] / 2);
        level.v = blurred(sharp.v, kRadii[l] / 2);
        scene.levels.push_back(std::move(level));
    }
    return scene;
}

const Scene& scene() {
    static std::once_flag once;
    static Scene* s = nullptr;
    // The scene is built once, on first use, by whichever thread gets there first; other threads
    // wait in call_once. It is never freed.
    std::call_once(once, [] { s = new Scene(buildScene()); });
    return *s;
}

// Per-thread encoder and planes.
struct Encoder {
    tjhandle handle = nullptr;
    std::vector<std::uint8_t> y, u, v;
    std::vector<unsigned char> jpeg;
    Encoder() : handle(tjInitCompress()) {}
    ~Encoder() {
        if (handle != nullptr) {
            tjDestroy(handle);
        }
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

// Each thread gets its own TurboJPEG handle and buffers, so renders on different threads share
// only the read-only scene. If tjInitCompress fails, the handle stays null and renderFrame fails.
Encoder& encoder() {
    thread_local Encoder e;
    return e;
}

// Blend of two blur levels through a tone curve, at the scene's own size.
void blendPlane(const Plane& a, const Plane& b, int weightB, const std::uint8_t* lut,
                std::uint8_t* out) {
    // Weights are in 256ths. With weightB 64, pixels 200 and 100 blend to (200*192 + 100*64) >> 8
    // = 175 before the tone curve. Both planes must be the same size, and `out` must hold that
    // many bytes.
    const std::size_t n = a.px.size();
    const std::uint8_t* pa = a.px.data();
    const std::uint8_t* pb = b.px.data();
    const int wa = 256 - weightB;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = lut[(pa[i] * wa + pb[i] * weightB) >> 8];
    }
}

// Bilinear resampling of a window of `src` into an outW x outH plane.
void resamplePlane(const Plane& src, double x0, double y0, double sx, double sy, int outW, int outH,
                   const std::uint8_t* lut, std::uint8_t* out) {
    std::vector<int> xi(static_cast<std::size_t>(outW));
    std::vector<int> xf(static_cast<std::size_t>(outW));
    for (int x = 0; x < outW; ++x) {
        // Maps each output pixel centre onto the source: fx = x0 + (x+0.5)*sx - 0.5.
        double fx = x0 + (x + 0.5) * sx - 0.5;
        fx = std::clamp(fx, 0.0, static_cast<double>(src.width - 1));
        int ix = static_cast<int>(fx);
        // Keeps ix+1 inside the row. At the last column, ix becomes width-2 with a weight of 256,
        // which still yields the last pixel. Planes must therefore be at least 2 wide and 2 high.
        if (ix >= src.width - 1) {
            ix = src.width - 2;
        }
        xi[static_cast<std::size_t>(x)] = ix;
        // Fractions are kept in 256ths and precomputed per column, since every row uses the same
        // ones.
        xf[static_cast<std::size_t>(x)] = static_cast<int>((fx - ix) * 256);
    }
    for (int y = 0; y < outH; ++y) {
        double fy = y0 + (y + 0.5) * sy - 0.5;
        fy = std::clamp(fy, 0.0, static_cast<double>(src.height - 1));
        int iy = static_cast<int>(fy);
        if (iy >= src.height - 1) {
            iy = src.height - 2;
        }
        const int wy = static_cast<int>((fy - iy) * 256);
        const std::uint8_t* r0 = src.px.data() + static_cast<std::size_t>(iy) * src.width;
        const std::uint8_t* r1 = r0 + src.width;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * outW;
        for (int x = 0; x < outW; ++x) {
            const int ix = xi[static_cast<std::size_t>(x)];
            const int wx = xf[static_cast<std::size_t>(x)];
            const int top = r0[ix] * (256 - wx) + r0[ix + 1] * wx;
            const int bottom = r1[ix] * (256 - wx) + r1[ix + 1] * wx;
            // Two stages weighted in 256ths make 65536ths, hence the shift by 16.
            o[x] = lut[(top * (256 - wy) + bottom * wy) >> 16];
        }
    }
}

} // namespace

// Builds the scene now, so the first frame does not pay for building it.
void prepareScene() {
    (void)scene();
}

std::uint32_t maxFrameBytes() {
    // The worst-case JPEG size for a frame of the scene's own size, plus 1024 bytes.
    return static_cast<std::uint32_t>(tjBufSize(W, H, TJSAMP_420)) + 1024;
}

bool renderFrame(const FrameParams& p, std::vector<std::uint8_t>& out) {
    const Scene& sc = scene();
    Encoder& enc = encoder();
    if (enc.handle == nullptr) {
        return false;
    }
    // The output size is rounded down to an even number, at least 2, to suit the half-size chroma
    // planes. So 641 becomes 640 and 1 becomes 2.
    const int outW = std::max(2, p.width & ~1);
    const int outH = std::max(2, p.height & ~1);
    const int outCW = outW / 2, outCH = outH / 2;
    enc.y.resize(static_cast<std::size_t>(outW) * outH);
    enc.u.resize(static_cast<std::size_t>(outCW) * outCH);
    enc.v.resize(enc.u.size());

    // Tone curves: luma through gamma 2.2 scaled by the gain, chroma
    // saturation falling off in the dark.
    const double gain = std::isfinite(p.gain) ? std::clamp(p.gain, 1e-4, 1e4) : 1.0;
    std::uint8_t lumaLut[256];
    std::uint8_t chromaLut[256];
    // Saturation follows gain^(1/2.2) but never exceeds 1, so darkening fades the colour while
    // brightening keeps it. Gain 0.25 gives a saturation of about 0.53.
    const double sat = std::clamp(std::pow(gain, 1 / 2.2), 0.0, 1.0);
    for (int i = 0; i < 256; ++i) {
        // Each luma step is linearised, multiplied by the gain, clipped at white and re-encoded.
        // Gain 1 leaves values as they were. Gain 4 scales values by 4^(1/2.2), about 1.88, so 128
        // becomes 240 and anything from 136 up becomes 255.
        const double lin = std::pow(i / 255.0, 2.2) * gain;
        lumaLut[i] = clampByte(static_cast<float>(255.0 * std::pow(std::min(lin, 1.0), 1 / 2.2)));
        chromaLut[i] = clampByte(static_cast<float>(128 + (i - 128) * sat));
    }

    // Blur is clamped to 0..7, and a non-finite blur counts as 0.
    const double blur =
        std::clamp(std::isfinite(p.blur) ? p.blur : 0.0, 0.0, static_cast<double>(kLevels - 1));
    // A zoom below 1, or a non-finite one, shows the whole scene.
    const double zoom = std::isfinite(p.zoom) ? std::max(1.0, p.zoom) : 1.0;
    if (zoom == 1.0 && outW == W && outH == H) {
        // Fast path at the scene's own size: blends the two neighbouring blur levels. A blur of
        // 40/12 uses levels 3 and 4, with a weight of 85/256 on level 4.
        const int l0 = std::min(static_cast<int>(blur), kLevels - 1);
        const int l1 = std::min(l0 + 1, kLevels - 1);
        const int wb = static_cast<int>((blur - l0) * 256);
        const Level& a = sc.levels[static_cast<std::size_t>(l0)];
        const Level& b = sc.levels[static_cast<std::size_t>(l1)];
        blendPlane(a.y, b.y, wb, lumaLut, enc.y.data());
        blendPlane(a.u, b.u, wb, chromaLut, enc.u.data());
        blendPlane(a.v, b.v, wb, chromaLut, enc.v.data());
    } else {
        // Window of the scene shown: 1/zoom of it around the centre, kept inside.
        const double winW = W / zoom, winH = H / zoom;
        // The centre is given as a fraction of the scene. The window is then moved back inside the
        // scene, so near an edge the view is not centred on the requested point.
        double x0 = std::clamp(p.centreX, 0.0, 1.0) * W - winW / 2;
        double y0 = std::clamp(p.centreY, 0.0, 1.0) * H - winH / 2;
        x0 = std::clamp(x0, 0.0, W - winW);
        y0 = std::clamp(y0, 0.0, H - winH);
        // Source pixels per output pixel; a value above 1 means the image is being shrunk.
        const double sx = winW / outW, sy = winH / outH;
        // Shrinking needs at least that much blur against aliasing.
        double level = blur;
        const double shrink = std::max(sx, sy);
        // Picks the first blur level whose radius reaches half the shrink factor. Showing the
        // whole scene at half size (sx = 2) needs radius 1, which is level 1.
        if (shrink > 1.5) {
            int need = 0;
            while (need < kLevels - 1 && kRadii[static_cast<std::size_t>(need)] < shrink / 2) {
                ++need;
            }
            level = std::max(level, static_cast<double>(need));
        }
        // This path rounds to a single level instead of blending two.
        const Level& lv = sc.levels[static_cast<std::size_t>(std::lround(level))];
        resamplePlane(lv.y, x0, y0, sx, sy, outW, outH, lumaLut, enc.y.data());
        // Chroma coordinates are halved. The scale factors stay the same because both chroma
        // planes are halved as well.
        resamplePlane(lv.u, x0 / 2, y0 / 2, sx, sy, outCW, outCH, chromaLut, enc.u.data());
        resamplePlane(lv.v, x0 / 2, y0 / 2, sx, sy, outCW, outCH, chromaLut, enc.v.data());
    }

    const unsigned long bound = tjBufSize(outW, outH, TJSAMP_420);
    // The buffer only ever grows. With TJFLAG_NOREALLOC, the encoder must fit its output into this
    // buffer.
    if (enc.jpeg.size() < bound) {
        enc.jpeg.resize(bound);
    }
    const unsigned char* planes[3] = {enc.y.data(), enc.u.data(), enc.v.data()};
    const int strides[3] = {outW, outCW, outCW};
    unsigned char* buf = enc.jpeg.data();
    unsigned long size = bound;
    const int quality = std::clamp(p.quality, 1, 100);
    if (tjCompressFromYUVPlanes(enc.handle, planes, outW, strides, outH, TJSAMP_420, &buf, &size,
                                quality, TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
        return false;
    }
    // Copies the output because enc.jpeg is reused by the next frame on this thread.
    out.assign(buf, buf + size);
    return true;
}

// Inserts a COM segment holding `text` right after the start-of-image marker. The length field
// counts its own two bytes and tops out at 65535, so the text is cut to 65533 bytes. Data that
// does not start with FF D8 is returned unchanged.
std::vector<std::uint8_t> withComment(const std::vector<std::uint8_t>& jpeg,
                                      const std::string& text) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return jpeg;
    }
    const std::size_t len = std::min<std::size_t>(text.size(), 65533);
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + len + 4);
    out.push_back(0xFF);
    out.push_back(0xD8);
    out.push_back(0xFF);
    out.push_back(0xFE);
    out.push_back(static_cast<std::uint8_t>((len + 2) >> 8));
    out.push_back(static_cast<std::uint8_t>((len + 2) & 0xFF));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Reverses ss: 0x1007D gives 1/125 s, and ss(300, 10) gives 30 s. A value of 0, or a zero
// denominator, gives 0.
double shutterSeconds(std::uint32_t value) {
    const std::uint32_t n = value >> 16, d = value & 0xFFFF;
    if (value == 0 || d == 0) {
        return 0;
    }
    return static_cast<double>(n) / d;
}

namespace {

// Exposure at ISO 100 relative to the correct one, in stops.
double stopsAtIso100(std::uint16_t fNumber, double seconds) {
    // fNumber is in hundredths, so 560 is f/5.6; 0 and values from 0xFFFE up fall back to f/5.6,
    // and a non-positive time falls back to 1/125 s. f/5.6 at 1/125 s is 0 stops; f/2.8 at 1/125 s
    // is +2.
    const double n = (fNumber == 0 || fNumber >= 0xFFFE) ? 5.6 : fNumber / 100.0;
    const double t = seconds > 0 ? seconds : 1.0 / 125;
    return std::log2(t * 125) + 2 * std::log2(5.6 / n);
}

} // namespace

std::uint32_t isoUsed(std::uint16_t fNumber, double seconds, std::uint32_t iso) {
    const std::uint32_t isoValue = iso & 0xFFFFFF;
    // Only the low 24 bits are compared, so automatic ISO is either 0 or 0xFFFFFF there.
    if (isoValue == 0xFFFFFF || isoValue == 0) {
        // Automatic ISO makes up what it can between ISO 100 and 25600.
        const double stops = std::clamp(-stopsAtIso100(fNumber, seconds), 0.0, 8.0);
        return static_cast<std::uint32_t>(std::lround(100 * std::pow(2.0, stops)));
    }
    return isoValue;
}

// Adds the stops from aperture, time, ISO and the offset, then returns them as a linear factor.
// ISO 400 at f/5.6 and 1/125 s gives a gain of 4. Automatic ISO within its range gives 1 before
// the offset.
double exposureGain(std::uint16_t fNumber, double seconds, std::uint32_t iso, double evOffset) {
    const double stops = stopsAtIso100(fNumber, seconds) +
                         std::log2(isoUsed(fNumber, seconds, iso) / 100.0) + evOffset;
    return std::pow(2.0, stops);
}

// Blur grows by one level per 12 focus steps away from sharp, capped at the last level. 40 steps
// off gives 3.33; 84 or more gives 7.
double blurForFocus(std::int32_t focus, std::int32_t sharpFocus) {
    const double d = std::abs(static_cast<double>(focus) - sharpFocus);
    return std::min(static_cast<double>(kLevels - 1), d / 12.0);
}

} // namespace SCRSDK::detail
