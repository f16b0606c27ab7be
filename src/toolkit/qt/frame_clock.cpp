// One clock for every paced view and window: a frame brings the views up to date, then paints.
#include "toolkit/qt/frame_clock.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QRegion>
#include <algorithm>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/qt/paced_view.h"

namespace toolkit_qt {
namespace {

struct Clock {
    QTimer tick;
    // Since the last frame, or the last paint let through at once. A frame counts whether or not
    // it painted anything: a bar whose new value moves no pixel asks for no paint.
    QElapsedTimer sinceFrame;
    qint64 intervalMs = backend::kFrameMilliseconds;  // until the next frame is due
    double frameCostMs = 0;                           // what frames have taken lately, smoothed
    bool inFrame = false;
    std::vector<PacedView*> views;
    std::vector<WindowPainter*> painters;
};

void Frame();

void CatchUpViews(Clock& clock);

// The user acts on the window as it stands: before a key, a click, the wheel or a resize of a
// window reaches any of its widgets, every view that is behind catches up.
class InputWatch : public QObject {
public:
    explicit InputWatch(Clock& clock) : clock_(clock) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::InputMethod:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu: CatchUpViews(clock_); break;
            case QEvent::Resize:
                if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
                    CatchUpViews(clock_);
                break;
            default: break;
        }
        return false;
    }

private:
    Clock& clock_;
};

// Made on first use, when the application object exists; never destroyed, so windows and views
// released while the program's static objects are torn down can still leave it.
Clock& TheClock() {
    static Clock* clock = [] {
        auto* made = new Clock;
        made->tick.setSingleShot(true);
        QObject::connect(&made->tick, &QTimer::timeout, [] { Frame(); });
        QCoreApplication::instance()->installEventFilter(new InputWatch(*made));
        return made;
    }();
    return *clock;
}

bool FrameDue(const Clock& clock) {
    return !clock.sinceFrame.isValid() || clock.sinceFrame.elapsed() >= clock.intervalMs;
}

// The next frame comes when the window has had no more than its share of the time since this one.
void Measure(Clock& clock, qint64 costNs) {
    const double costMs = static_cast<double>(costNs) / 1e6;
    // A frame now and then that paints more, or waits for the system, does not slow the others.
    clock.frameCostMs = clock.frameCostMs == 0 ? costMs : 0.75 * clock.frameCostMs + 0.25 * costMs;
    const auto wanted = static_cast<qint64>(clock.frameCostMs * kFrameShareDivisor);
    clock.intervalMs = std::clamp<qint64>(wanted, backend::kFrameMilliseconds, kLongestFrameMilliseconds);
}

void CatchUpViews(Clock& clock) {
    // A view's catching up adds or removes no view.
    for (PacedView* view : clock.views) view->CatchUp();
}

void Frame() {
    Clock& clock = TheClock();
    QElapsedTimer cost;
    cost.start();
    clock.sinceFrame.start();
    // The paints the views ask for while they catch up are held, and made as one.
    clock.inFrame = true;
    CatchUpViews(clock);
    clock.inFrame = false;
    for (WindowPainter* painter : clock.painters) painter->FrameDone();
    Measure(clock, cost.nsecsElapsed());
}

}  // namespace

void RequestFrame() {
    Clock& clock = TheClock();
    if (clock.tick.isActive()) return;
    const qint64 wait = FrameDue(clock) ? 0 : clock.intervalMs - clock.sinceFrame.elapsed();
    clock.tick.start(static_cast<int>(wait));
}

void CatchUpNow() { CatchUpViews(TheClock()); }

void FrameWhileBusy() {
    Clock& clock = TheClock();
    if (clock.inFrame || !FrameDue(clock)) return;
    if (clock.tick.isActive()) {
        clock.tick.stop();
        Frame();
    } else {
        clock.sinceFrame.start();  // a frame with nothing to catch up
    }
    for (WindowPainter* painter : clock.painters) painter->ShowAgain();
}

void AddView(PacedView* view) { TheClock().views.push_back(view); }
void RemoveView(PacedView* view) { std::erase(TheClock().views, view); }

WindowPainter::WindowPainter(QWidget& window) : QObject(&window), window_(window) {
    TheClock().painters.push_back(this);
    window.installEventFilter(this);
}

WindowPainter::~WindowPainter() { std::erase(TheClock().painters, this); }

void WindowPainter::FrameDone() {
    // One paint of all that changed, now: what the views changed in this frame too, whose paint
    // requests are still posted. The requests posted meanwhile have nothing left to do.
    QEvent paint(QEvent::UpdateRequest);
    painting_ = true;
    QCoreApplication::sendEvent(&window_, &paint);
    painting_ = false;
    QCoreApplication::removePostedEvents(&window_, QEvent::UpdateRequest);
}

void WindowPainter::ShowAgain() {
    QBackingStore* store = window_.backingStore();
    if (store == nullptr || !window_.isVisible()) return;
    store->flush(QRegion(0, 0, window_.width(), window_.height()), window_.windowHandle());
}

bool WindowPainter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_ || event->type() != QEvent::UpdateRequest) return false;
    if (painting_) return false;
    Clock& clock = TheClock();
    if (!clock.inFrame && !clock.tick.isActive() && FrameDue(clock)) {
        clock.sinceFrame.start();
        return false;  // painted now
    }
    // The window keeps what needs painting; the frame paints it all.
    if (!clock.inFrame) RequestFrame();
    return true;
}

}  // namespace toolkit_qt
