// The main window's size states: the facade's flag left as it is (state 0
// whatever happens), then forced on, through every state with its limits,
// target size and full-screen permission; the remembered sizes in the user
// defaults; full screen; the idle flag and Escape. A manual clock runs the
// deferred resize (0.1 s), the full-screen retry (2 s) and the idle timer (5 s).

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>

#include "platform/appkitqt/Window.h"
#include "support/WindowsFixture.h"
#include "ui/shell/kit/KvViewExtras.h"
#include "ui/shell/windows/MainWindowView.h"

namespace {

using shell::MainWindowView;
using windows_test::WindowsObjects;
constexpr double kUnlimited = ak::Window::UNLIMITED;
constexpr int kQWidgetMax = QWIDGETSIZE_MAX;

struct MainWindowFixture : WindowsObjects {
    ak::Window window;
    windows_test::RecordingApplication application;
    windows_test::RecordingFacade facade;
    windows_test::RecordingCalls calls;
    windows_test::RecordingContacts contacts;
    std::unique_ptr<MainWindowView> view;

    // The nib: a 300 x 400 sign-out size, the window at 100, 100 (y up), 500 x 460.
    explicit MainWindowFixture(bool initialize = true) {
        window.setMinSize(QSizeF(300, 400));
        window.setFrame(QRectF(100, 100, 500, 460));
        window.show();
        contacts.columnWidth = 250.6;
        view = std::make_unique<MainWindowView>(&window, *data, *defaults, &clock);
        view->setApplicationRole(&application);
        view->setFacadeRole(&facade);
        view->setCallsRole(&calls);
        view->setContactsRole(&contacts);
        view->resize(window.size());
        view->awakeFromNib();
        if (initialize) view->initialize();
    }
    ~MainWindowFixture() { view.reset(); }
    // The video view's camera session starts or stops.
    void camera(bool on) {
        data->cameraOn = on;
        fnd::NotificationCenter::defaultCenter().post(MainWindowView::REQUEST_RESIZE_NOTIFICATION);
    }
    // The deferred resize.
    void settle() { clock.advance(MainWindowView::RESIZE_SECONDS + 0.01); }
    QSizeF size() const { return window.frame().size(); }
    double top() const { return window.frame().y() + window.frame().height(); }
    bool fullScreenAllowed() const {
        return window.collectionBehavior() & ak::Window::FULL_SCREEN_PRIMARY;
    }
    QSize maximum() const { return window.maximumSize(); }
    QSize minimum() const { return window.minimumSize(); }
};

TEST(MainWindowSizes, WithoutContextualResizingTheWindowStaysInTheInitialState) {
    MainWindowFixture f;
    EXPECT_EQ(f.view->dynSizeLogoutSize(), QSizeF(300, 400));
    // initialize: the initial limits and, with no remembered size, the window's own.
    EXPECT_EQ(f.minimum(), QSize(300, 440));
    EXPECT_EQ(f.view->dynSizeActiveUserWidth(), 500);
    EXPECT_EQ(f.view->dynSizeActiveUserHeight(), 460);
    const QRectF frame = f.window.frame();
    // Every input the size follows, one after another.
    const std::function<void()> changes[] = {
        [&] { f.data->updateZunAuthenticated(true); },
        [&] {
            f.data->cameraOn = true;
            f.calls.video = true;
        },
        [&] { f.contacts.currentButton = 2; },
        [&] {
            f.data->zunGuest = true;
            f.data->presentationState = QStringLiteral("rx");
        },
        [&] { f.application.appQuittingFlag = true; },
        [&] { f.data->updateZunAuthenticated(false); },
    };
    for (const auto& change : changes) {
        change();
        f.settle();
        EXPECT_EQ(f.view->dynSizeState(), MainWindowView::DynSizeInitial);
        EXPECT_TRUE(f.view->isStateInitial());
        EXPECT_EQ(f.window.frame(), frame);
        EXPECT_EQ(f.maximum(), QSize(kQWidgetMax, kQWidgetMax));
        EXPECT_TRUE(f.fullScreenAllowed());
        EXPECT_FALSE(f.view->resizePending());
    }
}

TEST(MainWindowSizes, ForcedContextualResizingWalksThroughEveryState) {
    MainWindowFixture f;
    f.defaults->setValue("zunLastIdleHeight", 420);
    f.view->initialize();  // reads the remembered idle height
    const double top = f.top();
    struct Step {
        const char* name;
        std::function<void()> change;
        int state;
        QSize minimum, maximum;
        QSizeF size;
        bool fullScreen;
    };
    const Step steps[] = {
        {"signed out", [&] { f.facade.contextual = true; }, MainWindowView::DynSizeLoggedOut,
         QSize(300, 400), QSize(300, 400), QSizeF(300, 400), false},
        // One column: the panel's widths, truncated; twice that is the chats' minimum.
        {"signed in", [&] { f.data->updateZunAuthenticated(true); },
         MainWindowView::DynSizeIdleSingle, QSize(250, 400), QSize(250, kQWidgetMax),
         QSizeF(250, 420), false},
        {"chats", [&] { f.contacts.currentButton = 2; }, MainWindowView::DynSizeIdleChats,
         QSize(300, 400), QSize(kQWidgetMax, kQWidgetMax), QSizeF(500, 420), false},
        {"camera on", [&] { f.camera(true); }, MainWindowView::DynSizeActiveUser, QSize(300, 400),
         QSize(kQWidgetMax, kQWidgetMax), QSizeF(500, 460), true},
        {"camera off", [&] { f.camera(false); }, MainWindowView::DynSizeIdleChats, QSize(300, 400),
         QSize(kQWidgetMax, kQWidgetMax), QSizeF(500, 420), false},
        {"guest",
         [&] {
             f.data->zunGuest = true;
             f.calls.connected = true;
         },
         MainWindowView::DynSizeActiveUser, QSize(300, 400), QSize(kQWidgetMax, kQWidgetMax),
         QSizeF(500, 460), true},
        {"quitting", [&] { f.application.appQuittingFlag = true; }, MainWindowView::DynSizeQuitting,
         QSize(300, 400), QSize(kQWidgetMax, kQWidgetMax), QSizeF(500, 460), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        f.settle();
        EXPECT_EQ(f.view->dynSizeState(), step.state);
        EXPECT_EQ(f.minimum(), step.minimum);
        EXPECT_EQ(f.maximum(), step.maximum);
        EXPECT_EQ(f.size(), step.size);
        EXPECT_EQ(f.fullScreenAllowed(), step.fullScreen);
        EXPECT_DOUBLE_EQ(f.top(), top) << "the top edge stays";
    }
    EXPECT_EQ(f.view->dynSizeIdleSingleWidth(), 250);
    EXPECT_EQ(f.view->dynSizeIdleChatsMinWidth(), 500);
    EXPECT_TRUE(f.view->dynSizeResizeRect().isValid());
}

TEST(MainWindowSizes, LeavingAStateRemembersTheSizeTheUserGaveIt) {
    MainWindowFixture f;
    f.facade.contextual = true;
    f.data->updateZunAuthenticated(true);
    f.camera(true);
    f.settle();
    ASSERT_TRUE(f.view->isStateActive());
    // The user makes the active window larger; the camera goes off.
    f.window.setFrame(QRectF(f.window.frame().topLeft(), QSizeF(640.7, 470.2)));
    f.camera(false);
    f.settle();
    EXPECT_TRUE(f.view->isStateIdle());
    EXPECT_EQ(f.defaults->integerForKey("zunLastActiveUserWidth"), 641);
    EXPECT_EQ(f.defaults->integerForKey("zunLastActiveUserHeight"), 470);
    // In the one-column state the width is fixed; the height may change,
    // until the next update re-applies the remembered idle height.
    EXPECT_EQ(f.minimum().width(), 250);
    EXPECT_EQ(f.maximum().width(), 250);
    f.window.setFrame(QRectF(f.window.frame().topLeft(), QSizeF(400, 500)));
    EXPECT_EQ(f.size(), QSizeF(250, 500));
    f.data->presentationState = QStringLiteral("idle");
    f.settle();
    EXPECT_EQ(f.size().height(), f.view->dynSizeIdleHeight());
    // Into the chats, made narrower than the minimum, then out: the width
    // counts as the minimum, which is already remembered.
    f.contacts.currentButton = 2;
    f.settle();
    f.window.setFrame(QRectF(f.window.frame().topLeft(), QSizeF(450, 430)));
    f.contacts.currentButton = 0;
    f.settle();
    EXPECT_FALSE(f.defaults->objectForKey("zunLastIdleChatsWidth").isValid());
    EXPECT_EQ(f.view->dynSizeIdleChatsWidth(), 500);
    EXPECT_EQ(f.defaults->integerForKey("zunLastIdleHeight"), 430);
    // Wider this time: saved.
    f.contacts.currentButton = 2;
    f.settle();
    f.window.setFrame(QRectF(f.window.frame().topLeft(), QSizeF(620, 430)));
    f.contacts.currentButton = 0;
    f.settle();
    EXPECT_EQ(f.defaults->integerForKey("zunLastIdleChatsWidth"), 620);
    // Back into the camera: the remembered active size.
    f.camera(true);
    f.settle();
    EXPECT_EQ(f.size(), QSizeF(641, 470));
}

TEST(MainWindowSizes, RememberedSizesComeFromTheDefaultsAndTheChatsWidthKeepsItsMinimum) {
    MainWindowFixture f(false);
    f.defaults->setValue("zunLastIdleChatsWidth", 320);
    f.defaults->setValue("zunLastIdleHeight", 380);
    f.defaults->setValue("zunLastActiveUserWidth", 720);
    f.defaults->setValue("zunLastActiveUserHeight", 450);
    f.view->initialize();
    EXPECT_EQ(f.view->dynSizeIdleChatsWidth(), 320);
    EXPECT_EQ(f.view->dynSizeActiveUserWidth(), 720);
    EXPECT_EQ(f.view->dynSizeActiveUserHeight(), 450);
    f.facade.contextual = true;  // the first update computes the one-column width
    EXPECT_EQ(f.view->dynSizeIdleChatsWidth(), 500);
    // Without a laid-out panel the width is 0 and computed again next time.
    MainWindowFixture g(false);
    g.contacts.columnWidth = 0;
    g.view->initialize();
    g.facade.contextual = true;
    EXPECT_EQ(g.view->dynSizeIdleSingleWidth(), 0);
    g.contacts.columnWidth = 200;
    g.data->updateZunAuthenticated(true);
    EXPECT_EQ(g.view->dynSizeIdleSingleWidth(), 200);
    g.settle();
    EXPECT_EQ(g.size().width(), 200);
}

TEST(MainWindowSizes, FullScreenHoldsTheActiveStateAndALeavingStateRetriesLater) {
    MainWindowFixture f;
    f.facade.contextual = true;
    f.data->updateZunAuthenticated(true);
    f.camera(true);
    f.settle();
    ASSERT_TRUE(f.view->isStateActive());
    ASSERT_TRUE(f.window.toggleFullScreen());
    ASSERT_TRUE(kit::KvViewExtras::isFullScreen(&f.window));
    // Inputs change in full screen: the window is left alone, full screen stays allowed.
    const QRectF frame = f.window.frame();
    f.calls.video = true;
    f.data->presentationState = QStringLiteral("tx");
    f.settle();
    EXPECT_EQ(f.window.frame(), frame);
    EXPECT_TRUE(f.fullScreenAllowed());
    EXPECT_TRUE(kit::KvViewExtras::isFullScreen(&f.window));
    // The camera goes off: full screen is left and the update runs again 2 s later.
    f.camera(false);
    EXPECT_TRUE(f.view->isStateIdle());
    EXPECT_FALSE(kit::KvViewExtras::isFullScreen(&f.window));
    EXPECT_FALSE(f.fullScreenAllowed());
    EXPECT_TRUE(f.view->fullScreenRetryPending());
    f.clock.advance(MainWindowView::FULL_SCREEN_RETRY_SECONDS + 0.2);
    EXPECT_FALSE(f.view->fullScreenRetryPending());
    EXPECT_EQ(f.size(), QSizeF(250, f.view->dynSizeIdleHeight()));
    // No sizes were saved for the state left in full screen.
    EXPECT_FALSE(f.defaults->objectForKey("zunLastActiveUserWidth").isValid());
}

TEST(MainWindowSizes, EscapeLeavesFullScreenOnlyAndThePresentationOptionsAre1030) {
    MainWindowFixture f;
    const QRectF frame = f.window.frame();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f.view.get(), &escape);
    EXPECT_EQ(f.window.frame(), frame);
    EXPECT_FALSE(kit::KvViewExtras::isFullScreen(&f.window));
    f.window.setCollectionBehavior(ak::Window::FULL_SCREEN_PRIMARY);
    ASSERT_TRUE(f.window.toggleFullScreen());
    QCoreApplication::sendEvent(f.view.get(), &escape);
    EXPECT_FALSE(kit::KvViewExtras::isFullScreen(&f.window));
    EXPECT_EQ(f.view->willUseFullScreenPresentationOptions(0), 1030u);
}

TEST(MainWindowSizes, MovementsAndStillnessSetTheIdleFlag) {
    MainWindowFixture f;
    const auto move = [&] {
        QMouseEvent event(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.view.get(), &event);
    };
    EXPECT_TRUE(f.view->hasTrackingArea());
    move();
    f.clock.advance(4.9);
    EXPECT_FALSE(f.data->goneIdle.get());
    f.clock.advance(0.2);
    EXPECT_TRUE(f.data->goneIdle.get());
    move();
    EXPECT_FALSE(f.data->goneIdle.get()) << "a movement resets it at once";
    f.clock.advance(5.1);
    EXPECT_TRUE(f.data->goneIdle.get());
    // A line connecting starts the timer without any movement.
    f.data->goneIdle = false;
    f.calls.connected = true;
    EXPECT_TRUE(f.view->idleTimerPending());
    f.clock.advance(5.1);
    EXPECT_TRUE(f.data->goneIdle.get());
    // Entering and leaving the window.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.view.get(), &leave);
    EXPECT_FALSE(f.data->anyShown.get());
    QCoreApplication::sendEvent(f.view.get(), &enter);
    EXPECT_TRUE(f.data->anyShown.get());
    // A call shown in the window stops the tracking and drops the timer.
    move();
    f.application.callInWindowOnFlag = true;
    EXPECT_FALSE(f.view->trackingEnabled());
    EXPECT_FALSE(f.view->hasTrackingArea());
    EXPECT_FALSE(f.view->idleTimerPending());
    f.data->goneIdle = false;
    move();
    f.clock.advance(6);
    EXPECT_FALSE(f.data->goneIdle.get());
    f.application.callInWindowOnFlag = false;
    EXPECT_TRUE(f.view->trackingEnabled());
}

TEST(MainWindowSizes, TheContentIsGrey) {
    MainWindowFixture f;
    const QImage picture = f.window.grab().toImage();
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(128, 128, 128));
}

}  // namespace
