#include "drop_signal.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTimer>

#include <windows.h>

namespace workbench::ui {

namespace {

// Sees every message of the window thread before Qt does and keeps WM_USER posted to the
// card reader window; one request is emitted per batch that arrives together.
class DropMessageFilter : public QAbstractNativeEventFilter {
public:
    DropMessageFilter(DropSignal& owner, const QPointer<QWidget>& target) : owner_(owner), target_(target) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_USER || target_.isNull() ||
            msg->hwnd != reinterpret_cast<HWND>(target_->internalWinId()))
            return false;
        if (!pending_) {
            pending_ = true;
            QTimer::singleShot(0, &owner_, [this] {
                pending_ = false;
                emit owner_.requested();
            });
        }
        if (result) *result = 0;
        return true;
    }

private:
    DropSignal& owner_;
    const QPointer<QWidget>& target_;
    bool pending_ = false;
};

}  // namespace

DropSignal& DropSignal::instance() {
    // Never destroyed, as on Linux: the filter may still see messages while the program ends.
    static DropSignal* const signal = new DropSignal();
    return *signal;
}

DropSignal::DropSignal() {
    // Lives as long as the instance, which lives as long as the process.
    QCoreApplication::instance()->installNativeEventFilter(new DropMessageFilter(*this, target_));
}

DropSignal::~DropSignal() = default;

void DropSignal::take_requests_for(QWidget& window) {
    // An MDI child has no native handle unless asked for one; the sender needs one to post to.
    window.setAttribute(Qt::WA_NativeWindow);
    target_ = &window;
}

void DropSignal::drain() {}

}  // namespace workbench::ui
