// The start-up benchmark's reference program: a bare Qt Widgets program that
// maps one fixed-size top-level window (width and height from its command
// line) and runs its loop until a termination signal ends it.
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int width = argc > 2 ? std::atoi(argv[1]) : 400;
    const int height = argc > 2 ? std::atoi(argv[2]) : 400;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setFixedSize(width, height);
    window.show();
    return QApplication::exec();
}
