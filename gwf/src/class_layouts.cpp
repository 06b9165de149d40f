/*
 * Tables listing the fields of each frame structure this writer produces, as name and type text,
 * in the order the functions in field_layouts.cpp write them. The stream writer looks a class up
 * with class_layout by its id the first time it writes that class. It then emits one FrSH record
 * naming the class and one FrSE record per field row, built from these tables. The rows carry no
 * offsets, so the byte layout depends entirely on the order of the rows. A row added, removed or
 * moved here must be matched by the same change in the corresponding lay_out_ function, or the
 * dictionary will describe bytes that are not there.
 */
#include "class_layouts.hpp"

#include <cstdlib>

namespace gwf {

namespace {

// Twenty-two rows: eight scalars, thirteen pointers and chkSum. This matches lay_out_frame_header,
// which writes the eight scalars, then four named pointers and the pointers to detectProc,
// history, rawData and procData, then six null pointers.
constexpr FieldLayout kFrameH[] = {
    {"name", "STRING"},
    {"run", "INT_4S"},
    {"frame", "INT_4U"},
    {"dataQuality", "INT_4U"},
    {"GTimeS", "INT_4U"},
    {"GTimeN", "INT_4U"},
    {"ULeapS", "INT_2U"},
    {"dt", "REAL_8"},
    {"type", "PTR_STRUCT(FrVect *)"},
    {"user", "PTR_STRUCT(FrVect *)"},
    {"detectSim", "PTR_STRUCT(FrDetector *)"},
    {"detectProc", "PTR_STRUCT(FrDetector *)"},
    {"history", "PTR_STRUCT(FrHistory *)"},
    {"rawData", "PTR_STRUCT(FrRawData *)"},
    {"procData", "PTR_STRUCT(FrProcData *)"},
    {"simData", "PTR_STRUCT(FrSimData *)"},
    {"event", "PTR_STRUCT(FrEvent *)"},
    {"simEvent", "PTR_STRUCT(FrSimEvent *)"},
    {"summaryData", "PTR_STRUCT(FrSummary *)"},
    {"auxData", "PTR_STRUCT(FrVect *)"},
    {"auxTable", "PTR_STRUCT(FrTable *)"},
    {"chkSum", "INT_4U"},
};

// lay_out_adc writes these fields in this order. It is given the data and aux pointers from
// outside, because the writer numbers the vectors itself.
constexpr FieldLayout kFrAdcData[] = {
    {"name", "STRING"},
    {"comment", "STRING"},
    {"channelGroup", "INT_4U"},
    {"channelNumber", "INT_4U"},
    {"nBits", "INT_4U"},
    {"bias", "REAL_4"},
    {"slope", "REAL_4"},
    {"units", "STRING"},
    {"sampleRate", "REAL_8"},
    {"timeOffset", "REAL_8"},
    {"fShift", "REAL_8"},
    {"phase", "REAL_4"},
    {"dataValid", "INT_2U"},
    {"data", "PTR_STRUCT(FrVect *)"},
    {"aux", "PTR_STRUCT(FrVect *)"},
    {"next", "PTR_STRUCT(FrAdcData *)"},
    {"chkSum", "INT_4U"},
};

// prefix is two raw bytes with no length in front of them, which matches the put_raw call in
// lay_out_detector.
constexpr FieldLayout kFrDetector[] = {
    {"name", "STRING"},
    {"prefix", "CHAR[2]"},
    {"longitude", "REAL_8"},
    {"latitude", "REAL_8"},
    {"elevation", "REAL_4"},
    {"armXazimuth", "REAL_4"},
    {"armYazimuth", "REAL_4"},
    {"armXaltitude", "REAL_4"},
    {"armYaltitude", "REAL_4"},
    {"armXmidpoint", "REAL_4"},
    {"armYmidpoint", "REAL_4"},
    {"localTime", "INT_4S"},
    {"aux", "PTR_STRUCT(FrVect *)"},
    {"table", "PTR_STRUCT(FrTable *)"},
    {"next", "PTR_STRUCT(FrDetector *)"},
    {"chkSum", "INT_4U"},
};

// FrEndOfFile is not laid out by a lay_out_ function; write_end_of_file in frame_writer.cpp writes
// it by hand. Its common header plus these fields (4, 8, 8, 4, 4 and 4 bytes) make up the 46 bytes
// of kEndOfFileSize. chkSumFile follows chkSum, so it has to stay the last row here.
constexpr FieldLayout kFrEndOfFile[] = {
    {"nFrames", "INT_4U"},
    {"nBytes", "INT_8U"},
    {"seekTOC", "INT_8U"},
    {"chkSumFrHeader", "INT_4U"},
    {"chkSum", "INT_4U"},
    {"chkSumFile", "INT_4U"},
};

// These repeat the run, frame and time fields of the FrameH they close.
constexpr FieldLayout kFrEndOfFrame[] = {
    {"run", "INT_4S"},
    {"frame", "INT_4U"},
    {"GTimeS", "INT_4U"},
    {"GTimeN", "INT_4U"},
    {"chkSum", "INT_4U"},
};

// time is a single INT_4U, written between the two strings by lay_out_history.
constexpr FieldLayout kFrHistory[] = {
    {"name", "STRING"},
    {"time", "INT_4U"},
    {"comment", "STRING"},
    {"next", "PTR_STRUCT(FrHistory *)"},
    {"chkSum", "INT_4U"},
};

// A type text of the form T[n] names an earlier count field. lay_out_proc always writes nAuxParam
// as 0, so auxParam and auxParamNames take no bytes and data follows it at once.
constexpr FieldLayout kFrProcData[] = {
    {"name", "STRING"},
    {"comment", "STRING"},
    {"type", "INT_2U"},
    {"subType", "INT_2U"},
    {"timeOffset", "REAL_8"},
    {"tRange", "REAL_8"},
    {"fShift", "REAL_8"},
    {"phase", "REAL_4"},
    {"fRange", "REAL_8"},
    {"BW", "REAL_8"},
    {"nAuxParam", "INT_2U"},
    {"auxParam", "REAL_8[nAuxParam]"},
    {"auxParamNames", "STRING[nAuxParam]"},
    {"data", "PTR_STRUCT(FrVect *)"},
    {"aux", "PTR_STRUCT(FrVect *)"},
    {"table", "PTR_STRUCT(FrTable *)"},
    {"history", "PTR_STRUCT(FrHistory *)"},
    {"next", "PTR_STRUCT(FrProcData *)"},
    {"chkSum", "INT_4U"},
};

// Only firstAdc can be non-null when written; lay_out_raw_data writes null for the other four
// pointers.
constexpr FieldLayout kFrRawData[] = {
    {"name", "STRING"},
    {"firstSer", "PTR_STRUCT(FrSerData *)"},
    {"firstAdc", "PTR_STRUCT(FrAdcData *)"},
    {"firstTable", "PTR_STRUCT(FrTable *)"},
    {"logMsg", "PTR_STRUCT(FrMsg *)"},
    {"more", "PTR_STRUCT(FrVect *)"},
    {"chkSum", "INT_4U"},
};

// toc_->build in frame_writer.cpp fills this layout. Each array's length is the count field named
// in its brackets. A two-index type such as INT_8U[nADC][nFrame] holds one entry per pair: for
// example, 3 ADC channels over 2 frames give 6 positions.
constexpr FieldLayout kFrTOC[] = {
    {"ULeapS", "INT_2S"},
    {"nFrame", "INT_4U"},
    {"dataQuality", "INT_4U[nFrame]"},
    {"GTimeS", "INT_4U[nFrame]"},
    {"GTimeN", "INT_4U[nFrame]"},
    {"dt", "REAL_8[nFrame]"},
    {"runs", "INT_4S[nFrame]"},
    {"frame", "INT_4U[nFrame]"},
    {"positionH", "INT_8U[nFrame]"},
    {"nFirstADC", "INT_8U[nFrame]"},
    {"nFirstSer", "INT_8U[nFrame]"},
    {"nFirstTable", "INT_8U[nFrame]"},
    {"nFirstMsg", "INT_8U[nFrame]"},
    {"nSH", "INT_4U"},
    {"SHid", "INT_2U[nSH]"},
    {"SHname", "STRING[nSH]"},
    {"nDetector", "INT_4U"},
    {"nameDetector", "STRING[nDetector]"},
    {"positionDetector", "INT_8U[nDetector]"},
    {"nStatType", "INT_4U"},
    {"nameStat", "STRING[nStatType]"},
    {"detector", "STRING[nStatType]"},
    {"nStatInstance", "INT_4U[nStatType]"},
    {"nTotalStat", "INT_4U"},
    {"tStart", "INT_4U[nTotalStat]"},
    {"tEnd", "INT_4U[nTotalStat]"},
    {"version", "INT_4U[nTotalStat]"},
    {"positionStat", "INT_8U[nTotalStat]"},
    {"nADC", "INT_4U"},
    {"name", "STRING[nADC]"},
    {"channelID", "INT_4U[nADC]"},
    {"groupID", "INT_4U[nADC]"},
    {"positionADC", "INT_8U[nADC][nFrame]"},
    {"nProc", "INT_4U"},
    {"nameProc", "STRING[nProc]"},
    {"positionProc", "INT_8U[nProc][nFrame]"},
    {"nSim", "INT_4U"},
    {"nameSim", "STRING[nSim]"},
    {"positionSim", "INT_8U[nSim][nFrame]"},
    {"nSer", "INT_4U"},
    {"nameSer", "STRING[nSer]"},
    {"positionSer", "INT_8U[nSer][nFrame]"},
    {"nSummary", "INT_4U"},
    {"nameSum", "STRING[nSummary]"},
    {"positionSum", "INT_8U[nSummary][nFrame]"},
    {"nEventType", "INT_4U"},
    {"nameEvent", "STRING[nEventType]"},
    {"nEvent", "INT_4U[nEventType]"},
    {"nTotalEvent", "INT_4U"},
    {"GTimeSEvent", "INT_4U[nTotalEvent]"},
    {"GTimeNEvent", "INT_4U[nTotalEvent]"},
    {"amplitudeEvent", "REAL_4[nTotalEvent]"},
    {"positionEvent", "INT_8U[nTotalEvent]"},
    {"nSimEventType", "INT_4U"},
    {"nameSimEvent", "STRING[nSimEventType]"},
    {"nSimEvent", "INT_4U[nSimEventType]"},
    {"nTotalSEvent", "INT_4U"},
    {"GTimeSSim", "INT_4U[nTotalSEvent]"},
    {"GTimeNSim", "INT_4U[nTotalSEvent]"},
    {"amplitudeSimEvent", "REAL_4[nTotalSEvent]"},
    {"positionSimEvent", "INT_8U[nTotalSEvent]"},
    {"chkSum", "INT_4U"},
};

// nBytes counts the encoded bytes in data, which may differ from nData times the element width
// once the vector is compressed. The per-dimension rows come as whole columns (every nx, then
// every dx, and so on), which is also the order lay_out_vector writes them in.
constexpr FieldLayout kFrVect[] = {
    {"name", "STRING"},
    {"compress", "INT_2U"},
    {"type", "INT_2U"},
    {"nData", "INT_8U"},
    {"nBytes", "INT_8U"},
    {"data", "CHAR[nBytes]"},
    {"nDim", "INT_4U"},
    {"nx", "INT_8U[nDim]"},
    {"dx", "REAL_8[nDim]"},
    {"startX", "REAL_8[nDim]"},
    {"unitX", "STRING[nDim]"},
    {"unitY", "STRING"},
    {"next", "PTR_STRUCT(FrVect *)"},
    {"chkSum", "INT_4U"},
};

// Lookup is a linear scan, so the order of these entries does not affect results. An id is found
// only if it appears here: FrSH, FrSE and the other ids in the enum without a row lead to the
// abort below.
constexpr ClassLayout kLayouts[] = {
    {"FrameH", ClassId::FrameH, kFrameH},
    {"FrAdcData", ClassId::FrAdcData, kFrAdcData},
    {"FrDetector", ClassId::FrDetector, kFrDetector},
    {"FrEndOfFile", ClassId::FrEndOfFile, kFrEndOfFile},
    {"FrEndOfFrame", ClassId::FrEndOfFrame, kFrEndOfFrame},
    {"FrHistory", ClassId::FrHistory, kFrHistory},
    {"FrProcData", ClassId::FrProcData, kFrProcData},
    {"FrRawData", ClassId::FrRawData, kFrRawData},
    {"FrTOC", ClassId::FrTOC, kFrTOC},
    {"FrVect", ClassId::FrVect, kFrVect},
};

}  // namespace

// Returns a reference into a static constexpr table, so it stays valid for the whole program.
const ClassLayout& class_layout(ClassId id) {
    for (const ClassLayout& layout : kLayouts) {
        if (layout.id == id) {
            return layout;
        }
    }
    std::abort();  // only the classes above are ever written
}

}  // namespace gwf
