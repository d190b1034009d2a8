#pragma once
// The About box: the program icon, "Quorvane Velgrade 3.40.911" and an OK button.

#include <QDialog>

namespace qv::dm {

class CAboutBox : public QDialog {
public:
    explicit CAboutBox(QWidget* parent = nullptr);
};

}  // namespace qv::dm
