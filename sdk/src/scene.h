// Synthetic scene of the simulated camera and its JPEG encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SCRSDK::detail {

constexpr int kSceneWidth = 1024;
constexpr int kSceneHeight = 680;

struct FrameParams {
    double blur = 0;      // defocus in blur levels (0 sharp)
    double gain = 1;      // linear exposure factor (1 correct exposure)
    double zoom = 1;      // magnification (1 whole scene)
    double centreX = 0.5; // centre of the magnified area, 0..1 of the scene
    double centreY = 0.5;
    int width = kSceneWidth; // output size (even numbers)
    int height = kSceneHeight;
    int quality = 75;
};

// Renders and encodes one frame (4:2:0 JPEG) into `out`. False when the
// encoder fails.
bool renderFrame(const FrameParams& params, std::vector<std::uint8_t>& out);

// Upper bound of the bytes of a live-view frame.
std::uint32_t maxFrameBytes();

// The JPEG with a comment marker holding `text` after its start marker.
std::vector<std::uint8_t> withComment(const std::vector<std::uint8_t>& jpeg,
                                      const std::string& text);

// Exposure of the scene relative to the correct one (f/5.6, 1/125 s, ISO 100).
double exposureGain(std::uint16_t fNumber, double seconds, std::uint32_t iso, double evOffset);
// The ISO a picture is taken at: the ISO set, or the one automatic ISO
// (0xFFFFFF) chooses for the aperture and time.
std::uint32_t isoUsed(std::uint16_t fNumber, double seconds, std::uint32_t iso);
// Seconds of a shutter-speed value (numerator << 16 | denominator); Bulb 0 gives 0.
double shutterSeconds(std::uint32_t value);
// Blur level for a focus position.
double blurForFocus(std::int32_t focus, std::int32_t sharpFocus);

// Builds the scene and its blur levels now (otherwise done on first use).
void prepareScene();

} // namespace SCRSDK::detail
