#include "log/stats/CSVDataLogger.h"

#include "base/text/UniStrBuf.h"

void CSVDataLogger::addWriter(ICSVDataWriter* writer) {
    if (writer) writers_.add(writer);
}

int CSVDataLogger::removeWriter(ICSVDataWriter* writer) {
    return writers_.removeAll(writer);
}

void CSVDataLogger::write(int level) {
    if (writers_.isEmpty() || !logger_ || !logger_->isEnabledFor(level)) return;

    UniStrBuf line;
    if (!headerWritten_) {
        line.append(kLinePrefix);
        for (ICSVDataWriter* writer : writers_) {
            line.append(kSeparator);
            writer->writeHeader(line);
        }
        logger_->logText(level, line);
        headerWritten_ = true;
    }

    line.clear();
    line.append(kLinePrefix);
    for (ICSVDataWriter* writer : writers_) {
        line.append(kSeparator);
        writer->writeValues(line);
    }
    logger_->logText(level, line);
}
