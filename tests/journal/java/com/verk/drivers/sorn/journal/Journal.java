package com.verk.drivers.sorn.journal;

import android.content.Context;
import com.verk.test.CallLog;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.Date;
import java.util.List;

// An in-memory journal in the host's names: documents kept by fiscal storage, shift and number, in the order written.
// Every call is recorded in the call log; a call whose name is in "failing" throws instead.
public class Journal {
    public static String failing;

    private static final List<String> storages = new ArrayList<>();
    private static final List<int[]> keys = new ArrayList<>();
    private static final List<Object> documents = new ArrayList<>();
    private static final List<String> dates = new ArrayList<>();

    public Journal(Context context) {
        CallLog.add("Journal(" + (context != null ? "context" : "null") + ")");
    }

    public void writeDocument(String fn, int shift, int number, Document document, Date date) {
        CallLog.add("writeDocument(" + fn + "," + shift + "," + number + "," + document.size() + " lines)");
        failIfAsked("writeDocument");
        add(fn, shift, number, document, new SimpleDateFormat("yyyy-MM-dd HH:mm:ss").format(date));
    }

    public Document getDocumentByNumbers(String fn, int from, int to) {
        CallLog.add("getDocumentByNumbers(" + fn + "," + from + "," + to + ")");
        failIfAsked("getDocumentByNumbers");
        return collect(fn, 1, from, to);
    }

    public Document getDocumentsBySessions(String fn, int from, int to) {
        CallLog.add("getDocumentsBySessions(" + fn + "," + from + "," + to + ")");
        failIfAsked("getDocumentsBySessions");
        return collect(fn, 0, from, to);
    }

    // Stores a document as writeDocument does, for tests that read.
    public static synchronized void add(String fn, int shift, int number, Document document, String date) {
        storages.add(fn);
        keys.add(new int[] {shift, number});
        documents.add(document);
        dates.add(date);
    }

    // Every stored document, one per line: "fn/shift/number date: line; line; ...".
    public static synchronized String dump() {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < documents.size(); ++i) {
            Document document = (Document) documents.get(i);
            text.append(storages.get(i)).append('/').append(keys.get(i)[0]).append('/').append(keys.get(i)[1])
                    .append(' ').append(dates.get(i)).append(':');
            for (int j = 0; j < document.size(); ++j)
                text.append(j == 0 ? " " : "; ").append(document.getLine(j).describe());
            text.append('\n');
        }
        return text.toString();
    }

    private static void failIfAsked(String call) {
        if (call.equals(failing))
            throw new IllegalStateException("journal storage unavailable");
    }

    // The lines of the matching documents in the order stored, each marked with its document's number.
    private static synchronized Document collect(String fn, int key, int from, int to) {
        Document result = new Document();
        for (int i = 0; i < documents.size(); ++i) {
            int value = keys.get(i)[key];
            if (!storages.get(i).equals(fn) || value < from || value > to)
                continue;
            Document document = (Document) documents.get(i);
            for (int j = 0; j < document.size(); ++j) {
                Document.DocumentLine line = document.getLine(j);
                line.number = keys.get(i)[1];
                result.add(line);
            }
        }
        return result;
    }
}
