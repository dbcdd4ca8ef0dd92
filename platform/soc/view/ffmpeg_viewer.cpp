// The viewer (viewer.h) on a PC: each decoder's stream decoded with FFmpeg
// as the model hands it over; a picture written when the model shows it,
// sound when the model plays it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>

#include "media.h"
#include "outputs.h"
#include "sim.h"
#include "stream_decoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace socsim {

namespace {

using socview::Decoded;
using socview::Kind;
using socview::StreamDecoder;

// Pads with zeros on the left, so that file names sort in time order: 90000 becomes 0000090000.
// Ten digits is a minimum; a longer time keeps all its digits, at most 20, which the buffer holds.
std::string ten_digits(uint64_t pts)
{
    char name[32];
    std::snprintf(name, sizeof name, "%010llu", static_cast<unsigned long long>(pts));
    return name;
}

bool make_folder(const std::string &dir, std::string &why)
{
    // EEXIST is also what mkdir answers when a plain file has the name, hence the stat after it.
    // Only the last level of the path is made, so a missing parent folder is a failure.
    if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st{};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
    }
    why = "cannot make the folder " + dir;
    return false;
}

// One index line per picture written: when it was shown and what.
class Folder {
public:
    bool open(const std::string &dir, std::string &why)
    {
        dir_ = dir;
        if (!make_folder(dir, why))
            return false;
        // Mode "w" empties an index left by an earlier run; pictures from that run stay in the
        // folder but are no longer listed.
        index_ = std::fopen((dir + "/index.csv").c_str(), "w");
        if (index_ == nullptr) {
            why = "cannot write " + dir + "/index.csv";
            return false;
        }
        std::fputs("time_us,stc,pts,width,height,file\n", index_);
        std::fflush(index_);
        return true;
    }
    ~Folder()
    {
        if (index_ != nullptr)
            std::fclose(index_);
    }
    // False until open has succeeded. add writes to index_ without a test of its own, so callers
    // ask here first.
    bool on() const { return index_ != nullptr; }
    std::string path(uint64_t pts) const { return dir_ + "/" + ten_digits(pts) + ".png"; }
    // The file column is built with ten_digits just as path does, so a row names the picture
    // written for the same pts. Each row is flushed, so the index can be read while the run goes
    // on.
    void add(uint64_t now, uint64_t stc, uint64_t pts, int width, int height)
    {
        std::fprintf(index_, "%llu,%llu,%llu,%d,%d,%s.png\n", static_cast<unsigned long long>(now),
                     static_cast<unsigned long long>(stc), static_cast<unsigned long long>(pts), width, height,
                     ten_digits(pts).c_str());
        std::fflush(index_);
    }

private:
    std::string dir_;
    std::FILE *index_ = nullptr;
};

// What the model showed and when. The screen settings are copied in, because the picture may be
// decoded only later, when the settings have already changed.
struct Show {
    uint64_t pts, stc, now;
    ScreenSettings screen;
};

// The stream decoder counts what it skipped and what it could not decode;
// errors here are the viewer's own (a file it could not write, ...).
struct Figures {
    uint64_t decoded = 0, shown = 0, flushed = 0, eos = 0, errors = 0;
};

// The state of one decoder's stream. For video, resolve pairs the two queues until one of them is
// empty, so pictures and shows never both wait once it returns. Audio uses only the ready queue.
struct Track {
    std::unique_ptr<StreamDecoder> decoder;
    std::deque<Decoded> ready;     // decoded, in output order, not shown yet
    std::deque<Show> shows;        // shown by the model, picture not decoded yet
    Figures figures;
    uint64_t shown_since_screen = 0;
    socview::FramePtr last;        // on screen
    Show last_show{};
    bool last_on_screen_file = false;
    bool mismatch_noted = false;

    // Sound the model counts no frames of, played by the clock.
    bool by_clock() const { return decoder->kind() == Kind::ac3 || decoder->kind() == Kind::aac; }
};

class FfmpegViewer final : public Viewer {
public:
    // An empty path leaves that output off. On a failure, what was opened before it is closed when
    // the viewer is destroyed.
    bool open(const ViewSettings &s, std::string &why)
    {
        settings_ = s;
        if (!s.pictures.empty() && !pictures_.open(s.pictures, why))
            return false;
        if (!s.screen.empty() && !screens_.open(s.screen, why))
            return false;
        return s.audio.empty() || wav_.open(s.audio, why);
    }

    void bytes(const Decoder &d, const uint8_t *data, std::size_t size, std::optional<uint64_t> pts,
               uint64_t now) override
    {
        Track &t = track(d);
        t.decoder->bytes(data, size, pts, d.run == Run::scanning);
        collect(d, t, now);
    }

    void payload(const Decoder &d, const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, bool begins,
                 uint64_t now) override
    {
        Track &t = track(d);
        t.decoder->payload(data, size, pts, begins);
        collect(d, t, now);
    }

    void shown(const Decoder &d, uint64_t pts, uint64_t stc, uint64_t now) override
    {
        Track &t = track(d);
        if (d.video) {
            t.shows.push_back(Show{pts, stc, now, screen_});
            resolve(d, t);
        } else {
            // Sound needs no queue of shows: the frames up to this time are written at once, and
            // those not decoded yet go out with a later call.
            play_until(d, t, pts, stc, now);
        }
    }

    void time(const Decoder &d, uint64_t stc, uint64_t now) override
    {
        stc_ = stc;
        // Looks the track up without making one: a clock tick may come before any data, when there
        // is nothing to play.
        const auto it = tracks_.find(&d);
        if (it == tracks_.end() || !it->second.by_clock() || d.run != Run::playing || stc == 0)
            return;
        // For by_clock sound the clock takes the place of the frame time, so frames go out as the
        // clock passes their pts.
        play_until(d, it->second, stc, stc, now);
    }

    void end_marked(const Decoder &d, uint64_t now) override
    {
        const auto it = tracks_.find(&d);
        if (it == tracks_.end())
            return;
        // Draining makes the decoder give up the pictures it still holds, so that they are in the
        // ready queue when the end is shown.
        it->second.decoder->drain();
        collect(d, it->second, now);
    }

    void end_shown(const Decoder &d, uint64_t now) override
    {
        const auto it = tracks_.find(&d);
        if (it == tracks_.end())
            return;
        Track &t = it->second;
        ++t.figures.eos;
        if (d.video) {
            // After this last pairing, a show can only be left over if no decoded picture remains
            // for it, so each one left is an error.
            resolve(d, t);
            for (const Show &s : t.shows)
                trouble(d, t, "no picture of time " + std::to_string(s.pts) + " was decoded", s.now);
            t.shows.clear();
            keep_last_on_screen(d, t);
        } else {
            // The largest time there is lets every frame still waiting go out, whatever its pts.
            play_until(d, t, UINT64_MAX, stc_, now);
        }
    }

    void flushed(const Decoder &d) override
    {
        const auto it = tracks_.find(&d);
        if (it == tracks_.end())
            return;
        Track &t = it->second;
        // What the decoder holds was decoded all the same: count it (and
        // show what the model showed already), then drop it as the stop does.
        t.decoder->restart();
        // This callback brings no time of its own, so the latest time collect has seen is used.
        // For video, collect also pairs the waiting shows, so what remains in ready afterwards was
        // not shown and counts as flushed.
        collect(d, t, now_);
        keep_last_on_screen(d, t);
        t.figures.flushed += t.ready.size();
        t.ready.clear();
        // Unlike at the end of a stream, shows left without a picture are dropped here without an
        // error.
        t.shows.clear();
    }

    void closed(const Decoder &d) override
    {
        const auto it = tracks_.find(&d);
        if (it == tracks_.end())
            return;
        // These references point into the map entry, so the erase has to stay the last step.
        const Figures &f = it->second.figures;
        const StreamDecoder &s = *it->second.decoder;
        const DecoderCounters &m = d.count;
        const char *name = d.video ? "video" : "audio";
        // The viewer's own counts stand beside the model's (model_...), so that one line lets them
        // be compared. The error total adds those of the stream decoder to the viewer's.
        std::string line = std::string("view summary ") + name + " kind=" + socview::kind_name(s.kind()) +
                           " decoded=" + std::to_string(f.decoded) + " shown=" + std::to_string(f.shown) +
                           " skipped=" + std::to_string(s.skipped) + " flushed=" + std::to_string(f.flushed) +
                           " eos=" + std::to_string(f.eos) + " errors=" + std::to_string(f.errors + s.errors) +
                           " model_decoded=" + std::to_string(m.decoded) + " model_shown=" + std::to_string(m.shown) +
                           " model_skipped=" + std::to_string(m.skipped) + " model_flushed=" + std::to_string(m.flushed) +
                           " model_eos=" + std::to_string(m.eos);
        if (!d.video)
            line += " samples=" + std::to_string(wav_.samples());
        Soc::get().note(line);
        // Tracks are found by the decoder's address. Without the erase, a new decoder placed at
        // the same address would carry on with the old stream and its counts.
        tracks_.erase(it);
    }

    void screen(const ScreenSettings &s) override { screen_ = s; }

private:
    // Finds the decoder's track or makes it at the first data or show. The codec and stream record
    // are read only at that moment; a change to them later does not reach a track that exists.
    Track &track(const Decoder &d)
    {
        auto it = tracks_.find(&d);
        if (it == tracks_.end()) {
            socview::StreamSetup setup;
            setup.video = d.video;
            setup.codec = d.video ? d.codec : d.format;
            setup.record = d.stream_record;
            it = tracks_.emplace(&d, Track{}).first;
            it->second.decoder = std::make_unique<StreamDecoder>(std::move(setup));
        }
        return it->second;
    }

    // "view video|audio KIND at=US: TEXT"
    static void note(const Decoder &d, const char *kind, uint64_t now, const std::string &text)
    {
        Soc::get().note(std::string("view ") + (d.video ? "video " : "audio ") + kind + " at=" + std::to_string(now) +
                        ": " + text);
    }

    // For the viewer's own failures: counts and notes in one step, so that the error figure agrees
    // with the notes.
    void trouble(const Decoder &d, Track &t, const std::string &what, uint64_t now)
    {
        ++t.figures.errors;
        note(d, "error", now, what);
    }

    // Takes what the decoder gave and what went wrong.
    void collect(const Decoder &d, Track &t, uint64_t now)
    {
        now_ = std::max(now_, now);
        StreamDecoder &s = *t.decoder;
        // Noted directly and not through trouble, because the stream decoder counts these itself;
        // closed adds both counts, and they would otherwise appear twice.
        for (const std::string &p : s.problems)
            note(d, "error", now_, p);
        s.problems.clear();
        for (const std::string &n : s.notices)
            note(d, "note", now_, n);
        s.notices.clear();
        while (!s.out.empty()) {
            Decoded u = std::move(s.out.front());
            s.out.pop_front();
            ++t.figures.decoded;
            if (d.video)
                Soc::get().note("view video decoded pts=" + std::to_string(u.pts) + " type=" + std::string(1, u.type) +
                                " at=" + std::to_string(now_));
            t.ready.push_back(std::move(u));
        }
        // A show may have been waiting for a picture that has just arrived.
        if (d.video)
            resolve(d, t);
    }

    // Pairs the model's shows with decoded pictures: both come in display
    // order, so a picture before the one shown was never shown, and a show
    // with no picture of its time takes the next one (noted once).
    void resolve(const Decoder &d, Track &t)
    {
        while (!t.shows.empty() && !t.ready.empty()) {
            // A copy, since the entry is popped before show uses it.
            const Show s = t.shows.front();
            // Earlier pictures are dropped only if the one wanted is in the queue. With 3000, 6000
            // and 9000 ready, a show of 9000 drops two and takes the third; a show of 9500 drops
            // none and takes 3000. Without has_pts that second show would empty the queue, and the
            // front read below needs an entry. Dropped pictures stay in the decoded count but
            // enter neither shown nor flushed.
            while (!t.ready.empty() && t.ready.front().pts < s.pts && has_pts(t, s.pts))
                t.ready.pop_front();
            if (t.ready.front().pts != s.pts && !t.mismatch_noted) {
                t.mismatch_noted = true;
                note(d, "note", s.now,
                     "picture of time " + std::to_string(t.ready.front().pts) + " shown for the model's " +
                         std::to_string(s.pts));
            }
            Decoded u = std::move(t.ready.front());
            t.ready.pop_front();
            t.shows.pop_front();
            show(d, t, u, s);
        }
    }

    static bool has_pts(const Track &t, uint64_t pts)
    {
        for (const Decoded &u : t.ready)
            if (u.pts == pts)
                return true;
        return false;
    }

    void show(const Decoder &d, Track &t, Decoded &u, const Show &s)
    {
        ++t.figures.shown;
        Soc::get().note("view video shown pts=" + std::to_string(s.pts) + " stc=" + std::to_string(s.stc) +
                        " at=" + std::to_string(s.now) + " level=" + std::to_string(d.level));
        std::string why;
        if (pictures_.on()) {
            // File name and row both use the model's time, not the picture's own, which may differ
            // after a mismatch. The row is added only once the file is written.
            if (socview::write_picture_png(*u.frame, pictures_.path(s.pts), why))
                pictures_.add(s.now, s.stc, s.pts, u.frame->width, u.frame->height);
            else
                trouble(d, t, why, s.now);
        }
        t.last_on_screen_file = false;
        // The count goes up only while screens are written, and the old value is tested: with
        // every=3, shows 0, 3 and 6 are written, so the first one is always included. every must
        // not be 0.
        if (screens_.on() && t.shown_since_screen++ % settings_.every == 0)
            write_screen(d, t, *u.frame, s);
        // The frame is moved away here, so both writes above must come before it. Keeping it lets
        // keep_last_on_screen write it later.
        t.last = std::move(u.frame);
        t.last_show = s;
    }

    void write_screen(const Decoder &d, Track &t, const AVFrame &f, const Show &s)
    {
        std::string why;
        const socview::Raster r = socview::raster_of(s.screen);
        if (socview::write_screen_png(f, s.screen, screens_.path(s.pts), why))
            screens_.add(s.now, s.stc, s.pts, r.width, r.height);
        else
            trouble(d, t, why, s.now);
        // Set after a failure too, so that keep_last_on_screen does not try the same screen again
        // and report it twice.
        t.last_on_screen_file = true;
    }

    // The television keeps the last picture shown: its screen is written
    // at the end (or a stop) when every=N left it out.
    void keep_last_on_screen(const Decoder &d, Track &t)
    {
        // No frame means nothing has been shown yet. write_screen sets the flag, so a stop that
        // follows the end of the stream does not write the same screen again.
        if (t.last && screens_.on() && !t.last_on_screen_file)
            write_screen(d, t, *t.last, t.last_show);
    }

    // Sound reaches the output up to the frame of time pts.
    void play_until(const Decoder &d, Track &t, uint64_t pts, uint64_t stc, uint64_t now)
    {
        // Stops at the first frame later than pts: with 0, 1920 and 3840 ready, a call for 2000
        // plays the first two and leaves the third. A frame counts as shown even if writing it
        // fails.
        while (!t.ready.empty() && t.ready.front().pts <= pts) {
            Decoded u = std::move(t.ready.front());
            t.ready.pop_front();
            ++t.figures.shown;
            Soc::get().note("view audio shown pts=" + std::to_string(u.pts) + " stc=" + std::to_string(stc) +
                            " at=" + std::to_string(now) + " level=" + std::to_string(d.level));
            std::string why;
            if (!wav_.write(*u.frame, why))
                trouble(d, t, why, now);
        }
    }

    ViewSettings settings_;
    Folder pictures_;
    Folder screens_;
    socview::WavWriter wav_;
    ScreenSettings screen_;
    std::map<const Decoder *, Track> tracks_;
    // The latest time passed to collect; it never goes back.
    uint64_t now_ = 0;
    uint64_t stc_ = 0;   // the clock when the hardware last ran
};

} // namespace

// Returns null with the reason in why if an output cannot be opened; the half-opened viewer is
// destroyed on the way out.
std::unique_ptr<Viewer> make_viewer(const ViewSettings &settings, std::string &why)
{
    auto v = std::make_unique<FfmpegViewer>();
    if (!v->open(settings, why))
        return nullptr;
    return v;
}

} // namespace socsim
