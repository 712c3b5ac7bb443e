package com.verk.drivers.sorn.journal;

import java.util.ArrayList;
import java.util.List;

// A document of the host's journal: its printed lines in order.
public class Document {
    public static class DocumentLine {
        public int font;
        public int height;
        public int linespacing;
        public int brightness;
        public int doubleWidth;
        // The number of the document the line belongs to, set by the journal when it hands lines out.
        public int number;
        public String text;

        public DocumentLine() {
        }

        String describe() {
            return "f=" + font + " h=" + height + " ls=" + linespacing + " b=" + brightness + " dw=" + doubleWidth
                    + " [" + text + "]";
        }
    }

    private final List<DocumentLine> lines = new ArrayList<>();

    public Document() {
    }

    public void add(DocumentLine line) {
        lines.add(line);
    }

    public int size() {
        return lines.size();
    }

    public DocumentLine getLine(int index) {
        return lines.get(index);
    }
}
