<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="zh_CN">
<context>
    <name>SIPConnection</name>
    <message>
        <source>Failed to connect server</source>
        <translation>连接SIP服务器失败</translation>
    </message>
    <message>
        <source>Failed to register sip service</source>
        <translation>注册到SIP服务器失败</translation>
    </message>
</context>
</TS>
