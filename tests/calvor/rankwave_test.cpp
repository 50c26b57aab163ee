/*
 * Tests how a Rankwave builds one pipe per note of an Addsynth range, tunes it from a Scale, a
 * reference pitch and the fn/fd ratio, and triggers it. Each test follows the same order of calls.
 * createPipes leaves every pipe dirty with an empty wave, prepareToPlay generates the waves so
 * that trigger can return a playing pipe, and retunePipes makes the pipes dirty again. The helpers
 * build a definition and read a pipe's frequency by MIDI note.
 */
#include "calvor/rankwave.h"

#include <gtest/gtest.h>

#include <cmath>

using calvor::Addsynth;
using calvor::Pipewave;
using calvor::Rankwave;
using calvor::Scale;

namespace
{
// fn and fd default to 1/1, so a pipe's pitch is the plain scale pitch.
Addsynth definition (int noteMin, int noteMax, int fn = 1, int fd = 1)
{
    Addsynth def;
    def.note_min = noteMin;
    def.note_max = noteMax;
    def.fn = fn;
    def.fd = fd;
    def.h_lev.reset (-100.0f);
    def.h_lev.curves[0].reset (-6.0f);
    def.h_att.reset (0.005f);
    return def;
}

float frequencyOf (const Rankwave& rank, int note)
{
    // Pipes are stored from noteMin upward, so in a 36 to 96 rank note 69 is pipes[33].
    return rank.pipes[note - rank.noteMin]->getPipeFrequency();
}
} // namespace

TEST (Rankwave, FrequenciesFollowPitchRatioAndTemperament)
{
    struct Case
    {
        int type, fn, fd, note;
        float expected;
        float tolerance;
    };
    // fn/fd multiplies the tuned pitch, so 3/2 of the 440 reference gives 660. Pythagorean note 64
    // is 440 times 3/4, which is 330. The first case has zero tolerance and expects exactly
    // 439.99997f.
    for (const auto& c : { Case { Scale::EqualTempered, 1, 1, 69, 439.99997f, 0.0f },
             Case { Scale::EqualTempered, 1, 1, 57, 220.0f, 1e-4f },
             Case { Scale::EqualTempered, 1, 1, 60, 261.6255f, 1e-3f },
             Case { Scale::EqualTempered, 1, 1, 81, 880.0f, 1e-3f },
             Case { Scale::EqualTempered, 1, 1, 36, 65.40639f, 1e-3f },
             Case { Scale::EqualTempered, 2, 1, 69, 880.0f, 1e-3f },
             Case { Scale::EqualTempered, 1, 2, 69, 220.0f, 1e-4f },
             Case { Scale::EqualTempered, 3, 2, 69, 660.0f, 1e-3f },
             Case { Scale::Pythagorean, 1, 1, 60, 260.7408f, 1e-3f },
             Case { Scale::Pythagorean, 1, 1, 64, 330.0f, 1e-3f },
             Case { Scale::Pythagorean, 1, 1, 69, 440.0f, 1e-4f },
             Case { Scale::Meantone, 1, 1, 69, 440.0f, 1e-4f } })
    {
        auto def = definition (36, 96, c.fn, c.fd);
        Rankwave rank (def);
        rank.createPipes (Scale ((Scale::Type) c.type), 440.0f);
        // The range 36 to 96 is inclusive, which gives 61 pipes.
        ASSERT_EQ (rank.pipes.size(), 61);
        EXPECT_NEAR (frequencyOf (rank, c.note), c.expected, c.tolerance)
            << Scale::getNameForType (c.type) << " " << c.fn << "/" << c.fd << " note " << c.note;
        EXPECT_TRUE (rank.pipes[0]->dirty.load());
        EXPECT_TRUE (rank.pipes[0]->wave.empty());
        EXPECT_EQ (rank.pipes[c.note - 36]->noteIndex, c.note - 36);
    }
}

TEST (Rankwave, TriggerWithinTheRangeOnlyOnCleanPipes)
{
    auto def = definition (36, 67);
    Rankwave rank (def);
    rank.createPipes (Scale(), 440.0f);
    EXPECT_EQ (rank.trigger (50).pipe, nullptr); // not generated yet

    // Generation happens here, so a pipe that has been created but not prepared never sounds.
    rank.prepareToPlay (44100.0f);
    const auto top = rank.trigger (67);
    EXPECT_EQ (top.pipe, rank.pipes.getLast());
    EXPECT_EQ (top.stage, Pipewave::State::Playing);
    EXPECT_EQ (rank.trigger (36).pipe, rank.pipes.getFirst());
    // Notes outside 36 to 67 return no pipe and Idle, and this includes negative notes and notes
    // above 127.
    for (int note : { 68, 35, -1, 128, 1000 })
    {
        const auto s = rank.trigger (note);
        EXPECT_EQ (s.pipe, nullptr) << note;
        EXPECT_EQ (s.stage, Pipewave::State::Idle) << note;
    }

    // Retuning makes every pipe dirty until it is generated again.
    rank.retunePipes (Scale (Scale::Pythagorean), 415.0f);
    EXPECT_EQ (rank.trigger (50).pipe, nullptr);
    // Note 57 is one octave below the new 415 reference, so it sounds at 207.5.
    EXPECT_NEAR (frequencyOf (rank, 69 - 12), 207.5f, 1e-3f);
    rank.prepareToPlay (44100.0f);
    EXPECT_EQ (rank.trigger (50).stage, Pipewave::State::Playing);
    // pipes[14] is note 50, because 36 + 14 = 50.
    EXPECT_FALSE (rank.pipes[14]->dirty.load());
}

TEST (Rankwave, CreatePipesAgainReplacesEveryPipe)
{
    auto def = definition (60, 63);
    Rankwave rank (def);
    rank.createPipes (Scale(), 440.0f);
    rank.prepareToPlay (44100.0f);
    const auto* before = rank.pipes[0];
    rank.createPipes (Scale(), 440.0f);
    ASSERT_EQ (rank.pipes.size(), 4);
    EXPECT_TRUE (rank.pipes[0]->dirty.load());
    EXPECT_TRUE (rank.pipes[0]->wave.empty());
    // A sample rate of 0 shows that the replacement pipe has not been prepared yet.
    EXPECT_EQ (rank.pipes[0]->sampleRate, 0.0f);
    (void) before;
}

TEST (Rankwave, MalformedRangesAndRatios)
{
    // Lowest note above the highest: no pipes, never sounds.
    auto empty = definition (70, 60);
    Rankwave none (empty);
    none.createPipes (Scale(), 440.0f);
    none.prepareToPlay (44100.0f);
    EXPECT_EQ (none.pipes.size(), 0);
    EXPECT_EQ (none.trigger (65).pipe, nullptr);

    // A range beyond MIDI notes 0 to 127 is clamped; curves are still read at note - note_min.
    auto wide = definition (-12, 140);
    Rankwave clamped (wide);
    EXPECT_EQ (clamped.noteMin, 0);
    EXPECT_EQ (clamped.noteMax, 127);
    clamped.createPipes (Scale(), 440.0f);
    // After clamping, the range 0 to 127 holds 128 pipes.
    ASSERT_EQ (clamped.pipes.size(), 128);
    // With note_min at -12, note 0 sits at index 0 - (-12) = 12.
    EXPECT_EQ (clamped.pipes[0]->noteIndex, 12);
    // MIDI note 0 is 440 × 2^(-69/12), which is about 8.1758 Hz.
    EXPECT_NEAR (frequencyOf (clamped, 0), 8.1758f, 1e-3f);

    // fd of 0 or a negative ratio: every pipe is generated, silent and finite.
    for (auto [fn, fd] : { std::pair { 1, 0 }, std::pair { -1, 1 }, std::pair { 0, 1 }, std::pair { 0, 0 } })
    {
        auto def = definition (36, 40, fn, fd);
        Rankwave rank (def);
        rank.createPipes (Scale(), 440.0f);
        rank.prepareToPlay (44100.0f);
        for (auto* pipe : rank.pipes)
        {
            EXPECT_FALSE (pipe->dirty.load());
            for (auto x : pipe->wave)
                ASSERT_EQ (x, 0.0f) << fn << "/" << fd;
        }
    }
}
