#pragma once
// The account program's small windows: a title, labelled fields, a line for
// errors, a submit button and optional links below.
#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qv::account {

struct FieldSpec {
  std::string key;  // object name of the field
  QString label;
  bool password = false;
};

class FormDialog : public QDialog {
 public:
  FormDialog(const QString& title, const std::vector<FieldSpec>& fields, const QString& submitText);
  std::string Value(const std::string& key) const;  // trimmed UTF-8 (passwords as typed)
  void SetError(const QString& text);
  // A line of plain information above the fields (who is signed in).
  void SetInfo(const QString& text);
  // Busy: every field and the button are off. Back from busy the typing
  // goes on in the password field (its text selected, to type it again), or
  // the field that had the focus, never a link.
  void SetBusy(bool busy);
  void AddLink(const QString& text, std::function<void()> onClick);
  std::function<void()> onSubmit;

 private:
  std::map<std::string, QLineEdit*> fields_;
  QLabel* info_;
  QLabel* error_;
  QPushButton* submit_;
  QVBoxLayout* links_;
  QLineEdit* focusedBeforeBusy_ = nullptr;
};

}  // namespace qv::account
