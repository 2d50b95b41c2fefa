/*
 * Builds a dialog from field specs: a hidden information line, one line edit per spec in a form
 * layout, an error line, a default submit button and a column of link buttons. Clicking submit
 * runs the public onSubmit callback; callers read fields through Value and drive the dialog with
 * SetError, SetInfo and SetBusy. The dialog deletes itself when closed, so a plain pointer to it
 * dangles afterwards.
 */
#include "companions/account/form_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::account {

FormDialog::FormDialog(const QString& title, const std::vector<FieldSpec>& fields, const QString& submitText) {
  setWindowTitle(title);
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  info_ = new QLabel(this);
  info_->setObjectName("info");
  info_->setWordWrap(true);
  // Plain text, so any text shown here appears literally and is never read as markup.
  info_->setTextFormat(Qt::PlainText);
  info_->hide();
  layout->addWidget(info_);
  auto* form = new QFormLayout;
  for (const FieldSpec& f : fields) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromStdString(f.key));
    if (f.password) edit->setEchoMode(QLineEdit::Password);
    // Caps what Value can return at 256 characters.
    edit->setMaxLength(256);
    form->addRow(f.label, edit);
    // Fields are keyed by spec key; a repeated key leaves only the last edit reachable through
    // Value.
    fields_[f.key] = edit;
  }
  layout->addLayout(form);
  error_ = new QLabel(this);
  error_->setObjectName("error");
  error_->setStyleSheet("color: #d03030");
  error_->setWordWrap(true);
  layout->addWidget(error_);
  submit_ = new QPushButton(submitText, this);
  submit_->setObjectName("submit");
  submit_->setDefault(true);
  layout->addWidget(submit_);
  links_ = new QVBoxLayout;
  layout->addLayout(links_);
  // onSubmit is read at click time, so it can be set after construction.
  connect(submit_, &QPushButton::clicked, this, [this] {
    if (onSubmit) onSubmit();
  });
  setMinimumWidth(320);
}

std::string FormDialog::Value(const std::string& key) const {
  auto it = fields_.find(key);
  // An unknown key reads the same as an empty field.
  if (it == fields_.end()) return {};
  const QString text =
      it->second->echoMode() == QLineEdit::Password ? it->second->text() : it->second->text().trimmed();
  return text.toStdString();
}

void FormDialog::SetError(const QString& text) { error_->setText(text); }

void FormDialog::SetInfo(const QString& text) {
  info_->setText(text);
  info_->setVisible(!text.isEmpty());
}

void FormDialog::SetBusy(bool busy) {
  // Focus is remembered before disabling; it is null when the focus was not on a line edit, such
  // as the submit button.
  if (busy) focusedBeforeBusy_ = qobject_cast<QLineEdit*>(focusWidget());
  submit_->setEnabled(!busy);
  for (auto& [key, edit] : fields_) edit->setEnabled(!busy);
  if (busy) return;
  // Disabling the fields moved the focus on to whatever still took it.
  QLineEdit* target = focusedBeforeBusy_;
  // A password field outranks the remembered focus; with several, the first in key order wins,
  // since the map sorts by key.
  for (auto& [key, edit] : fields_)
    if (edit->echoMode() == QLineEdit::Password) {
      target = edit;
      break;
    }
  // With neither, the first field in key order gets the focus.
  if (!target && !fields_.empty()) target = fields_.begin()->second;
  if (!target) return;
  target->setFocus(Qt::OtherFocusReason);
  // Selecting the password lets the next keystroke replace it.
  if (target->echoMode() == QLineEdit::Password) target->selectAll();
}

void FormDialog::AddLink(const QString& text, std::function<void()> onClick) {
  auto* b = new QPushButton(text, this);
  b->setFlat(true);
  b->setAutoDefault(false);  // Enter submits the form, whichever button has the focus
  b->setObjectName(text);
  // The callback moves into the connection and lives as long as the button.
  connect(b, &QPushButton::clicked, this, [f = std::move(onClick)] { f(); });
  links_->addWidget(b);
}

}  // namespace qv::account
