// The pauses of one sequence, each ending against a deadline counted from
// the sequence's start, so that late wake-ups do not add up.
//
// A sequence of relative sleeps drifts: every wake-up a busy machine makes
// late is added to all that follows. Here each pause's deadline is the
// previous deadline plus the pause's length, on the clock's own time: time
// the sequence spent between two pauses (a late wake-up, the calls it made)
// is taken out of the next pause. A pause is shortened by at most half its
// length, so that whatever it lets the camera settle keeps a fair part of
// its time; what is left over is taken out of the pauses after it.
//
// Time the sequence spends on purpose outside its pauses is told with
// elapse(): pauses made inside the commands it runs (the shutter held for
// 35 ms), and waits for the camera. It moves the deadlines on, so it is not
// taken out of later pauses.
//
// On time (the virtual clock of the tests, an idle machine) every pause is
// exactly its length, and the clock is asked for the length as given.
#pragma once

#include "platform/Clock.h"

namespace platform {

class PauseSchedule {
public:
    // The sequence starts now.
    explicit PauseSchedule(Clock& clock);

    // Sleeps on the clock until the next deadline: `seconds` after the
    // previous one (Clock::pauseLength of it), at most `seconds` from now
    // and at least half of that.
    void pause(double seconds);
    // The sequence spent `seconds` (Clock::pauseLength of it) on purpose
    // outside its pauses: the next deadline moves on by as much.
    void elapse(double seconds);

    // How far the sequence is behind its deadlines now, in seconds (0 when
    // on time or ahead).
    double lag();

private:
    Clock& clock_;
    double deadline_; // when the previous pause was due to end
};

} // namespace platform
