#pragma once
// The app's message cell: a text message whose extension carries "vk_emotion" (the file name of
// an animated emotion in the app's bundle) shows that animation in place of its text, in a row
// 100 high. Every other message is drawn as by the base cell.
#include "chatkit/ui/vesk_message_cell.h"

namespace kx::app {

class CustomMessageCell : public VeskBaseMessageCell {
    Q_OBJECT
public:
    static constexpr double emotionRowHeight = 100;

    // A text message with a non-empty "vk_emotion" extension.
    static bool isEmotionMessage(const IMessageModel& model);
    static QString cellIdentifierWithModel(const IMessageModel& model);
    static double cellHeightWithModel(IMessageModel& model);

protected:
    explicit CustomMessageCell(const QString& reuseIdentifier, QWidget* parent = nullptr);
    friend class VeskMessageCell;
    bool isCustomBubbleView(const IMessageModel& model) const override;
    void setCustomBubbleView(const IMessageModel& model) override;
    void setCustomModel(const IMessageModel& model) override;
    void updateCustomBubbleViewMargin(const QMarginsF& margin, const IMessageModel& model) override;
};

}  // namespace kx::app
