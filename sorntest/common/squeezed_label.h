#pragma once

#include <QLabel>
#include <QString>

// A label that shows its text elided on the right to its width, with the full text as tool tip while elided.
class SqueezedLabel : public QLabel {
    Q_OBJECT
public:
    explicit SqueezedLabel(QWidget* parent = nullptr);

    // Any width: a layout may make the label narrower than its text.
    QSize minimumSizeHint() const override;

public slots:
    void setText(const QString& text);
    void clear();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void squeeze();

    QString m_fullText;
};
