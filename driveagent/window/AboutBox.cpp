/*
 * Builds the whole dialog in its constructor, so a caller only has to show it: the icon and the
 * version text share a row above the button box. OK accepts the dialog, and Qt's parent ownership
 * frees the widgets together with it.
 */
#include "driveagent/window/AboutBox.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "resources/driveagent/DriveAgentStrings.h"

namespace qv::dm {

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
    // The length goes along with the pointer, so the text needs no terminating zero.
    const auto text = [](std::u16string_view t) {
        return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
    };
    setWindowTitle(text(strings::aboutCaption));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/qvdmp/qvdmp.svg")).pixmap(32, 32));
    auto* version = new QLabel(text(strings::aboutVersion), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(version, 1, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // 243 x 84 dialog units of an 8-point font.
    setFixedSize(365, 137);
}

}  // namespace qv::dm
