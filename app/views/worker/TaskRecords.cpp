/*
 * Registers the two record types with Qt's meta-type system, each once at its first call through a
 * function-local static, and takes them out of QVariants.
 */
#include "app/views/worker/TaskRecords.h"

int t1StatusInfoTypeId() {
    static const int id = qRegisterMetaType<T1StatusInfo>("T1StatusInfo");
    return id;
}

int doubleVectorTypeId() {
    static const int id = qRegisterMetaType<QVector<double>>("QVector<double>");
    return id;
}

T1StatusInfo t1StatusFromVariant(const QVariant& variant) {
    const int id = t1StatusInfoTypeId();
    if (variant.userType() == id) return *static_cast<const T1StatusInfo*>(variant.constData());
    QVariant copy = variant;
    // The conversion works on a copy, so the caller's variant is not changed; an invalid variant
    // falls straight through to the default.
    if (copy.isValid() && copy.convert(id)) return copy.value<T1StatusInfo>();
    return T1StatusInfo();
}

QVector<double> doubleVectorFromVariant(const QVariant& variant) {
    const int id = doubleVectorTypeId();
    if (variant.userType() == id) return *static_cast<const QVector<double>*>(variant.constData());
    QVariant copy = variant;
    if (copy.isValid() && copy.convert(id)) return copy.value<QVector<double>>();
    return QVector<double>();
}
