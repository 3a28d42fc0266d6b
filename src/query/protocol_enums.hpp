#pragma once
// The query protocol's enumerations that interfaces name, declared without their values: the generated protocol
// code declares each as `enum <Message>_<Enum> : int`, so these declarations name the same types while sparing the
// headers that only pass such a value along the generated code and the protocol library's headers. Code that names
// the values or the messages includes "query/ql2.pb.h", where `Term::TermType` and the like are the same types.

enum Term_TermType : int;
enum Query_QueryType : int;
enum Response_ResponseType : int;
enum Response_ErrorType : int;
enum Response_ResponseNote : int;
