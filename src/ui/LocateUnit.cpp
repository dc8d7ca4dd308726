// The Locate File dialog.
#include "ui/LocateUnit.h"

TLocateForm::TLocateForm(gui::Application& application, const gui::Form& main)
    : app(application),
      mainWindow(main),
      window(app.NewForm(gui::FormStyle::Dialog, "Locate File", ClientWidth, ClientHeight)) {
  window->MoveOuterTo(254, 123);
  // Created in tab order.
  // The question names the piece: as wide as the box.
  Label1 = &window->AddLabel({5, 9, 245, 13}, "Please Enter The File Location", {.Literal = true});
  Edit = &window->AddEdit({5, 32, 245, 21});
  BrowseBtn = &window->AddButton({3, 58, 60, 23}, "&Browse");
  OkBtn = &window->AddButton({208, 58, 39, 23}, "Ok", {.Default = true, .ModalResult = gui::ModalOk});
  CancelBtn = &window->AddButton({152, 58, 47, 23}, "&Cancel", {.Cancel = true, .ModalResult = gui::ModalCancel});
  BrowseBtn->OnClick = gui::Handler<&TLocateForm::BrowseBtnClick>(*this);
  window->OnShow = gui::Handler<&TLocateForm::FormShow>(*this);
}

std::string TLocateForm::Ask(const std::string& path, const std::string& question) {
  Label1->SetCaption(question);
  Edit->SetText(path);
  return window->ShowModal() == gui::ModalOk ? Edit->Text() : std::string();
}

// Centred over the main window's outer rectangle, wherever that puts the
// dialog, on or off the screen.
void TLocateForm::FormShow() {
  const gui::Rect main = mainWindow.OuterBounds();
  const gui::Rect self = window->OuterBounds();
  const int left = main.Left + main.Width / 2 - self.Width / 2;
  const int top = main.Top + main.Height / 2 - self.Height / 2;
  window->MoveOuterTo(left, top);
}

void TLocateForm::BrowseBtnClick() {
  std::string path = Edit->Text();
  if (app.ChooseFile(path)) Edit->SetText(path);
}
