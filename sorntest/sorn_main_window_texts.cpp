/*
 * Turns device codes into display text, and pictures into hex strings and back. The code lookups
 * return an empty string for a code they do not know, so callers need no range check of their own.
 * For pictures, pictureToBuffer puts width, height and hex text into three device properties, and
 * pictureFromBuffer builds a pixmap from the same three. Each direction has its own row and byte
 * order, described at the loops.
 */
#include <QCoreApplication>
#include <QImage>

#include <cstring>
#include <limits>

#include "sorntest/sorn_main_window.h"

using Lum::Sorn::ISorn;

QString SornMainWindow::chequeStateText(int code)
{
    switch (code) {
    case 0:
        return tr("закрыт");
    case 1:
        return tr("продажи / прихода");
    case 2:
        return tr("возврата продажи / прихода");
    case 3:
        return tr("аннулирования продажи");
    case 4:
        return tr("покупки / расхода");
    case 5:
        return tr("возврата покупки / расхода");
    case 6:
        return tr("аннулирования покупки");
    case 7:
        return tr("коррекции прихода");
    case 8:
        return tr("коррекции возврата прихода");
    case 9:
        return tr("коррекции расхода");
    case 10:
        return tr("коррекции возврата расхода");
    default:
        return QString();
    }
}

QString SornMainWindow::advancedModeText(int code)
{
    // The code holds two numbers, as TextFields::modeText packs them: the advanced mode times 16
    // plus the mode. Advanced mode 1 with mode 1 gives 17, and 2 with 3 gives 35. A new case must
    // be numbered the same way. Gaps such as 7 to 16 end in the empty default.
    switch (code) {
    case 0:
        return tr("Выбор");
    case 1:
        return tr("Регистрация / Ожидание команды");
    case 2:
        return tr("Х-отчеты / Ожидание команды");
    case 3:
        return tr("Z-отчеты / Ожидание команды");
    case 4:
        return tr("Программирование / Ожидание команды");
    case 5:
        return tr("Доступ к ФП/Ввод ЗН / Ожидание команды");
    case 6:
        return tr("Доступ к ЭКЛЗ/ФН / Ожидание команды");
    case 17:
        return tr("Регистрация / Ввод пароля");
    case 18:
        return tr("Х-отчеты / Ввод пароля");
    case 19:
        return tr("Z-отчеты / Ввод пароля");
    case 20:
        return tr("Программирование / Ввод пароля");
    case 21:
        return tr("Доступ к ФП/Ввод ЗН / Ввод пароля");
    case 23:
        return tr("Идет обнуление таблиц и гашение операционных регистров");
    case 33:
        return tr("Регистрация / Ожидание ввода секции");
    case 34:
        return tr("Х-отчеты / Идет печать Х-отчета");
    case 35:
        return tr("Z-отчеты / Идет печать Z-отчета или контрольной ленты");
    case 37:
        return tr("Доступ к ФП/Ввод ЗН / Печать отчета");
    case 38:
        return tr("Доступ к ЭКЛЗ/ФН / Идет печать отчета");
    case 39:
        return tr("Выполняется тестовый прогон");
    case 49:
        return tr("Регистрация / Ожидание сторно по штрих-коду");
    case 51:
        return tr("Z-отчеты / Подтверждение гашения");
    case 53:
        return tr("Доступ к ФП/Ввод ЗН / Ввод данных");
    case 55:
        return tr("Режим ввода времени с клавиатуры");
    case 65:
        return tr("Регистрация / Прием платежей");
    case 67:
        return tr("Z-отчеты / Ввод даты с клавиатуры");
    case 69:
        return tr("Доступ к ФП/Ввод ЗН / Подтверждение входа в режим");
    case 71:
        return tr("Режим тестов (для технологической ККТ)");
    case 83:
        return tr("Z-отчеты / Ожидание подтверждения общего гашения");
    case 87:
        return tr("Ввод даты после замены ядра");
    case 99:
        return tr("Z-отчеты / Идет общее гашение");
    case 103:
        return tr("Ввод времени после замены ядра");
    case 115:
        return tr("Z-отчеты / Процесс ввода положения точки");
    case 119:
        return tr("Начальная инициализация ККТ");
    case 135:
        return tr("Ожидание подтверждения обнуления таблиц");
    case 151:
        return tr("Разные накопители памяти");
    case 167:
        return tr("ККТ не инициализирована");
    case 183:
        return tr("ККТ заблокирована при вводе даты, меньшей даты последней записи ФП");
    case 199:
        return tr("Подтверждение ввода даты");
    case 215:
        return tr("Оповещение о переводе часов на летнее / зимнее время");
    case 231:
        return tr("Блокировка при ошибке ЭКЛЗ/ФН");
    default:
        return QString();
    }
}

QString modemStateText(int code)
{
    // The position in the table is the code, so entries must keep their order. The macro only
    // marks the strings for translation; the lookup happens at each call and must use the same
    // context, "QObject".
    static const char* const texts[] = {
        QT_TRANSLATE_NOOP("QObject", "выключен"),
        QT_TRANSLATE_NOOP("QObject", "инициализируется"),
        QT_TRANSLATE_NOOP("QObject", "инициализирован"),
        QT_TRANSLATE_NOOP("QObject", "соединяется"),
        QT_TRANSLATE_NOOP("QObject", "подключен"),
        QT_TRANSLATE_NOOP("QObject", "отключается"),
        QT_TRANSLATE_NOOP("QObject", "занят"),
        QT_TRANSLATE_NOOP("QObject", "инициализирован (GPRS-соединение)"),
        QT_TRANSLATE_NOOP("QObject", "отключается от хоста"),
    };
    // The bound is written out, so a tenth entry would need the 8 raised as well. The range test
    // comes first and keeps a bad code from indexing the table.
    return code >= 0 && code <= 8 ? QCoreApplication::translate("QObject", texts[code]) : QString();
}

QString wifiStateText(int code)
{
    static const char* const texts[] = {
        QT_TRANSLATE_NOOP("QObject", "выключен"),
        QT_TRANSLATE_NOOP("QObject", "подключается к точке доступа"),
        QT_TRANSLATE_NOOP("QObject", "подключен к точке доступа"),
        QT_TRANSLATE_NOOP("QObject", "соединяется"),
        QT_TRANSLATE_NOOP("QObject", "подключен"),
        QT_TRANSLATE_NOOP("QObject", "отключается"),
    };
    // Six entries, codes 0 to 5; the bound has to change together with the table.
    return code >= 0 && code <= 5 ? QCoreApplication::translate("QObject", texts[code]) : QString();
}

QString yesNoText(bool value)
{
    return value ? QCoreApplication::translate("QObject", "да") : QCoreApplication::translate("QObject", "нет");
}

QString SornMainWindow::pictureText(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    QString text;
    // Eight hex digits for each pixel: a picture of 100 by 50 takes 40000 characters.
    text.reserve(image.width() * image.height() * 8);
    // Rows are written from the bottom up, and pixels within a row from left to right.
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Each channel is padded to two digits, which keeps every pixel at eight characters.
            // Opaque red becomes ffff0000: alpha, red, green, blue.
            text += QStringLiteral("%1%2%3%4")
                        .arg(qAlpha(pixel), 2, 16, QLatin1Char('0'))
                        .arg(qRed(pixel), 2, 16, QLatin1Char('0'))
                        .arg(qGreen(pixel), 2, 16, QLatin1Char('0'))
                        .arg(qBlue(pixel), 2, 16, QLatin1Char('0'));
        }
    }
    return text;
}

void SornMainWindow::pictureToBuffer(const QPixmap* pixmap)
{
    // With no picture nothing is sent, so the three properties keep whatever they held before.
    if (!pixmap || pixmap->isNull())
        return;
    const QString text = pictureText(*pixmap);
    QLumSorn* device = current();
    device->checkResult(device->iface()->put_Width(pixmap->width()));
    // The device is asked for again before the next call, so no pointer is carried over from the
    // previous one.
    device = current();
    device->checkResult(device->iface()->put_Height(pixmap->height()));
    current()->setString(&ISorn::put_Caption, text);
}

QPixmap SornMainWindow::pictureFromBuffer(int width, int height, const QString& hex)
{
    QByteArray bytes;
    // The extra byte is for an odd last digit, which the loop reads alone: "abc" gives the bytes
    // ab and 0c.
    bytes.reserve(hex.size() / 2 + 1);
    for (int i = 0; i < hex.size(); i += 2) {
        bool ok = false;
        const int value = hex.mid(i, 2).toInt(&ok, 16);
        // A pair that is not a hex number still adds a byte, 0, so the bytes after it keep their
        // places.
        bytes.append(static_cast<char>(ok ? value : 0));
    }
    // The sign tests come first and rule out a division by zero. The last test keeps width * 4 *
    // height within int: for a height of 1000 the greatest width is 536870.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4 / height)
        return QPixmap();
    // Only the bytes received are copied; pixels past them stay transparent.
    QImage image(width, height, QImage::Format_ARGB32);
    // QImage is null when its memory could not be allocated.
    if (image.isNull())
        return QPixmap();
    // A new QImage has uninitialised pixels, so the fill must come before the copying.
    image.fill(Qt::transparent);
    const int rowBytes = width * 4;
    for (int y = 0; y < height; ++y) {
        const int start = y * rowBytes;
        if (start >= bytes.size())
            break;
        // Rows are filled from the top, with bytes copied as they lie in memory; on a
        // little-endian machine that is blue, green, red, alpha. The last row may be partial: at
        // width 10, 100 bytes fill two rows of 40 and half of the third, and the fourth row ends
        // the loop.
        std::memcpy(image.scanLine(y), bytes.constData() + start,
                    static_cast<std::size_t>(qMin(rowBytes, bytes.size() - start)));
    }
    return QPixmap::fromImage(image);
}

QPixmap SornMainWindow::pictureFromBuffer()
{
    // The sizes go on unchecked; the overload with three arguments returns a null pixmap for those
    // it cannot use.
    const int width = getInt(&ISorn::get_Width);
    const int height = getInt(&ISorn::get_Height);
    return pictureFromBuffer(width, height, getString(&ISorn::get_Caption));
}
