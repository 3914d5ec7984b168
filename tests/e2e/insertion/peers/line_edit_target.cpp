// kestrova_line_edit_target OUT_FILE TEXT SELECTION_START SELECTION_LENGTH [BUSY_MS]
// A window with one text field holding TEXT with that range selected. Once the field has
// the focus it writes OUT_FILE.ready; each change of its text is written to OUT_FILE. With
// BUSY_MS the application is busy that long after each change, so whatever changed the text
// (an accessibility call, a paste) is answered that much later.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

namespace {

void writeAtomically(const QString& path, const QByteArray& bytes) {
  QFile part(path + ".part");
  if (!part.open(QIODevice::WriteOnly)) return;
  part.write(bytes);
  part.close();
  QFile::remove(path);
  part.rename(path);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5 && argc != 6) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  QLineEdit field;
  field.setText(QString::fromUtf8(argv[2]));
  const int start = QString::fromLocal8Bit(argv[3]).toInt(), length = QString::fromLocal8Bit(argv[4]).toInt();
  const unsigned long busy = argc == 6 ? QString::fromLocal8Bit(argv[5]).toULong() : 0;
  QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& text) {
    writeAtomically(out, text.toUtf8());
    if (busy > 0) QThread::msleep(busy);
  });
  field.resize(300, 40);
  field.show();
  field.activateWindow();
  QTimer ready;
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (!field.hasFocus()) return;
    field.setSelection(start, length);
    writeAtomically(out + ".ready", "ready");
    ready.stop();
  });
  ready.start(20);
  return app.exec();
}
