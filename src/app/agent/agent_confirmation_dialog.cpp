#include "app/agent/agent_confirmation_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include "app/support/message_box_title.h"
#include "app/support/message_box_text.h"
#include "app/support/unasked_window.h"
#include "kit/agent_runtime/confirmation_text.h"
#include "kit/support/log.h"
#include "kit/support/one_shot_promise.h"

namespace kestrova::app {
namespace {

// The one open question, owned by the work posted to the main thread and by the box's
// signal; answers false when the last owner lets go unanswered. Main thread only, except
// the promise.
struct Question {
  OneShotPromise<bool> answer;
  QPointer<QMessageBox> box;
  bool closed = false;

  ~Question() {
    if (box) box->deleteLater();
    answer.resolve(false);
  }
  void close() {
    closed = true;
    if (box) box->reject();
    answer.resolve(false);
  }
};

// While a menu of the program's is open (the tray's, most likely on the way to "Abort"),
// a dialog opening would close it under the pointer and the abort would be lost: the
// question waits for the menu to close.
constexpr int kMenuPollMilliseconds = 100;

void open(std::shared_ptr<Question> question, QString text) {
  if (question->closed) return;
  if (QApplication::activePopupWidget() != nullptr) {
    QTimer::singleShot(kMenuPollMilliseconds,
                       [question = std::move(question), text]() mutable { open(std::move(question), std::move(text)); });
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, AgentConfirmationDialog::kTitle, text);
  box->setObjectName(AgentConfirmationDialog::kObjectName);
  // The prompt carries the model's words and window titles.
  showTextsPlain(*box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Modal to nothing, as every alert of the program (the tray menu's Abort stays in reach;
  // a modal window would also take the keyboard: the toolkit marks it as taking input),
  // and in front of other windows.
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QPushButton* allow = box->addButton(AgentConfirmationDialog::kAllow, QMessageBox::AcceptRole);
  QPushButton* deny = box->addButton(AgentConfirmationDialog::kDeny, QMessageBox::RejectRole);
  box->setDefaultButton(deny);
  box->setEscapeButton(deny);
  keepTitleWhole(*box);
  question->box = box;
  // The box's signal keeps the question until the box is gone.
  QObject::connect(box, &QMessageBox::finished, box, [question, box, allow](int) {
    question->answer.resolve(!question->closed && box->clickedButton() == allow);
    question->box = nullptr;
  });
  // It comes while the agent works and the user may be typing elsewhere: shown without the
  // keyboard, so that no key typed elsewhere answers it.
  showUnasked(*box);
}

}  // namespace

bool AgentConfirmationDialog::confirm(const std::string& prompt, std::stop_token stop) {
  if (!main_ || main_->isMainThread()) {
    Log::agent().fault("agent confirmation asked on the main thread");
    return false;
  }
  if (stop.stop_requested()) return false;
  auto question = std::make_shared<Question>();
  const std::shared_future<bool> answer = question->answer.future();
  const std::weak_ptr<Question> weak = question;
  QString text = QString::fromStdString(agentConfirmationText(prompt));

  main_->post([question = std::move(question), text = std::move(text)]() mutable {
    open(std::move(question), std::move(text));
  });
  {
    const std::stop_callback onStop(stop, [main = main_, weak] {
      main->post([weak] {
        if (auto question = weak.lock()) question->close();
      });
    });
    answer.wait();
  }
  return answer.get() && !stop.stop_requested();
}

}  // namespace kestrova::app
